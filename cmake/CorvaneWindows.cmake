# Windows-only pieces of the build: the static third-party libraries that JUCE's modules need
# (Debian strips JUCE's bundled copies) and GoogleTest, compiled from Debian's source copy.
# Included from the top-level CMakeLists.txt when building for Windows; the libraries are
# found in the prefix named by CORVANE_WINDOWS_PREFIX (see scripts/build-windows.sh).

foreach(_lib png16 jpeg z vorbisfile vorbisenc vorbis FLAC ogg mpg123)
    find_library(CORVANE_WIN_${_lib} NAMES ${_lib} REQUIRED)
endforeach()

# Static libraries link in dependency order, which pkg-config's list of the codecs is not.
set_target_properties(PkgConfig::CORVANE_CODECS PROPERTIES INTERFACE_LINK_LIBRARIES
    "${CORVANE_WIN_vorbisfile};${CORVANE_WIN_vorbisenc};${CORVANE_WIN_vorbis};${CORVANE_WIN_FLAC};${CORVANE_WIN_ogg}")

# The MP3 decoder: pkg-config leaves out what the static library needs from Windows itself
# (shlwapi, its Libs.private). Its header declares DLL imports only when LINK_MPG123_DLL is
# defined, which it is not here. The module is looked for in the top-level CMakeLists.txt
# before this file is included.
if(TARGET PkgConfig::CORVANE_MPG123)
    set_target_properties(PkgConfig::CORVANE_MPG123 PROPERTIES INTERFACE_LINK_LIBRARIES
        "${CORVANE_WIN_mpg123};shlwapi")
endif()

# JUCE's image code (libpng, libjpeg) and its zlib streams.
add_library(corvane_windows_image_libs INTERFACE)
find_path(CORVANE_WIN_INCLUDE jpeglib.h REQUIRED)
target_include_directories(corvane_windows_image_libs SYSTEM INTERFACE ${CORVANE_WIN_INCLUDE})
target_link_libraries(corvane_windows_image_libs INTERFACE
    ${CORVANE_WIN_png16} ${CORVANE_WIN_jpeg} ${CORVANE_WIN_z})

# The static libraries' headers must not declare DLL imports.
add_compile_definitions(FLAC__NO_DLL XML_STATIC)

if(CORVANE_BUILD_TESTS AND NOT TARGET GTest::gtest)
    set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
    set(gtest_force_shared_crt OFF CACHE BOOL "" FORCE)
    add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
    if(NOT TARGET GTest::gtest)
        add_library(GTest::gtest ALIAS gtest)
        add_library(GTest::gmock ALIAS gmock)
    endif()
endif()
