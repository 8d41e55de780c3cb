#include "processor/StateBlock.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <algorithm>
#include <cstring>
#include <string_view>
#include <unordered_set>

#if JUCE_WINDOWS
 #ifndef NOMINMAX
  #define NOMINMAX
 #endif
 #include <windows.h>
#else
 #include <sys/stat.h>
#endif

void writeStateBlock (const juce::XmlElement& xml, juce::MemoryBlock& destination)
{
    // The framework's writer produces exactly this layout; stored files depend on it.
    juce::AudioProcessor::copyXmlToBinary (xml, destination);
}

std::unique_ptr<juce::XmlElement> readStateBlock (const void* data, int sizeInBytes)
{
    if (data == nullptr || sizeInBytes <= 8 || sizeInBytes > maxStateBlockBytes)
        return {};

    const auto* bytes = static_cast<const char*> (data);

    if (juce::ByteOrder::littleEndianInt (bytes) != stateBlockMagic)
        return {};

    const auto length = (int) juce::ByteOrder::littleEndianInt (bytes + 4);

    if (length <= 0)
        return {};

    const auto* text = bytes + 8;
    auto numBytes = (size_t) std::min (length, sizeInBytes - 8);

    // A length that overshoots the text takes in the closing zero byte; the text ends there.
    if (const auto* zero = std::memchr (text, 0, numBytes))
        numBytes = (size_t) (static_cast<const char*> (zero) - text);

    if (numBytes == 0 || ! isSafeStateXml (text, numBytes))
        return {};

    return juce::parseXML (juce::String::fromUTF8 (text, (int) numBytes));
}

namespace
{
// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool isValidUtf8 (const unsigned char* p, const unsigned char* end) noexcept
{
    while (p < end)
    {
        const auto c = *p;

        if (c < 0x80)
        {
            ++p;
            continue;
        }

        int extra = 0;
        juce::uint32 code = 0;
        juce::uint32 minimum = 0;

        if ((c & 0xe0) == 0xc0)      { extra = 1; code = c & 0x1fu; minimum = 0x80; }
        else if ((c & 0xf0) == 0xe0) { extra = 2; code = c & 0x0fu; minimum = 0x800; }
        else if ((c & 0xf8) == 0xf0) { extra = 3; code = c & 0x07u; minimum = 0x10000; }
        else                         return false;

        if (end - p <= extra)
            return false;

        for (int i = 1; i <= extra; ++i)
        {
            if ((p[i] & 0xc0) != 0x80)
                return false;

            code = (code << 6) | (p[i] & 0x3fu);
        }

        if (code < minimum || code > 0x10ffff || (code >= 0xd800 && code <= 0xdfff))
            return false;

        p += extra + 1;
    }

    return true;
}

// Walks the text with an explicit stack, mirroring the framework's XML parser on the subset
// it accepts, and refuses everything outside that subset.
class StateXmlScanner
{
public:
    StateXmlScanner (const unsigned char* start, const unsigned char* finish) noexcept
        : p (start), end (finish) {}

    bool scan() noexcept
    {
        // Prolog: white space, comments and processing instructions (the declaration is one).
        for (;;)
        {
            skipWhitespace();

            if (startsWith ("<!--"))
            {
                if (! skipPast (4, "-->"))
                    return false;
            }
            else if (startsWith ("<?"))
            {
                if (! skipPast (2, "?>"))
                    return false;
            }
            else
            {
                break;
            }
        }

        if (! startsWith ("<") || startsWith ("<!"))
            return false;

        for (;;)
        {
            // p is on the '<' of a start tag.
            ++p;
            Name name;

            if (! readName (name))
                return false;

            bool selfClosing = false;
            attributeNames.clear();

            for (;;)
            {
                skipWhitespace();

                if (startsWith ("/>"))
                {
                    p += 2;
                    selfClosing = true;
                    break;
                }

                if (startsWith (">"))
                {
                    ++p;
                    break;
                }

                Name attribute;

                // A repeated name would survive as two properties of one tree, and a save
                // would then write a value other than the parameter's.
                if (! readName (attribute)
                    || ! attributeNames.insert (std::string_view (reinterpret_cast<const char*> (attribute.start), attribute.length)).second)
                    return false;

                skipWhitespace();

                if (! startsWith ("="))
                    return false;

                ++p;
                skipWhitespace();

                if (! readQuotedValue())
                    return false;
            }

            if (selfClosing)
            {
                if (depth == 0)
                    return true;
            }
            else
            {
                if (depth == maxStateXmlDepth)
                    return false;

                open[depth++] = name;
            }

            // Content up to the next start tag, or closing tags until the root is closed.
            for (;;)
            {
                skipWhitespace();

                if (p == end || *p != '<')
                    return false;

                if (startsWith ("<!--"))
                {
                    if (! skipPast (4, "-->"))
                        return false;

                    continue;
                }

                if (startsWith ("<!") || startsWith ("<?"))
                    return false;

                if (startsWith ("</"))
                {
                    p += 2;
                    Name closing;

                    if (! readName (closing) || ! sameName (closing, open[depth - 1]))
                        return false;

                    skipWhitespace();

                    if (! startsWith (">"))
                        return false;

                    ++p;

                    if (--depth == 0)
                        return true;

                    continue;
                }

                break; // another start tag
            }
        }
    }

private:
    struct Name
    {
        const unsigned char* start = nullptr;
        size_t length = 0;
    };

    static bool isNameChar (unsigned char c) noexcept
    {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')
            || c == '_' || c == '-' || c == ':' || c == '.';
    }

    static bool isHexDigit (unsigned char c) noexcept
    {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    }

    static juce::uint32 hexValue (unsigned char c) noexcept
    {
        if (c <= '9') return (juce::uint32) (c - '0');
        if (c <= 'F') return (juce::uint32) (c - 'A' + 10);
        return (juce::uint32) (c - 'a' + 10);
    }

    static bool sameName (const Name& a, const Name& b) noexcept
    {
        return a.length == b.length && std::memcmp (a.start, b.start, a.length) == 0;
    }

    bool startsWith (const char* s) const noexcept
    {
        const auto n = std::strlen (s);
        return (size_t) (end - p) >= n && std::memcmp (p, s, n) == 0;
    }

    void skipWhitespace() noexcept
    {
        while (p < end && (*p == ' ' || *p == '\t' || *p == '\r' || *p == '\n'))
            ++p;
    }

    // Skips an opening of openLength characters and everything up to and including terminator.
    bool skipPast (size_t openLength, const char* terminator) noexcept
    {
        const auto* t = reinterpret_cast<const unsigned char*> (terminator);
        const auto* found = std::search (p + openLength, end, t, t + std::strlen (terminator));

        if (found == end)
            return false;

        p = found + std::strlen (terminator);
        return true;
    }

    bool readName (Name& name) noexcept
    {
        name.start = p;

        while (p < end && isNameChar (*p))
            ++p;

        name.length = (size_t) (p - name.start);
        return name.length > 0;
    }

    bool readQuotedValue() noexcept
    {
        if (p == end || (*p != '"' && *p != '\''))
            return false;

        const auto quote = *p++;

        while (p < end && *p != quote)
        {
            if (*p == '&')
            {
                if (! readReference())
                    return false;
            }
            else
            {
                ++p;
            }
        }

        if (p == end)
            return false;

        ++p;
        return true;
    }

    // The parser resolves any other reference through the document type declaration, or,
    // without one, reads everything up to the next ';' anywhere in the text as its name.
    bool readReference() noexcept
    {
        ++p; // '&'

        for (auto* named : { "amp;", "quot;", "apos;", "lt;", "gt;" })
        {
            if (startsWith (named))
            {
                p += std::strlen (named);
                return true;
            }
        }

        if (! startsWith ("#"))
            return false;

        ++p;
        juce::uint32 code = 0;
        int digits = 0;

        if (startsWith ("x") || startsWith ("X"))
        {
            ++p;

            while (p < end && isHexDigit (*p) && digits < 6)
            {
                code = (code << 4) | hexValue (*p++);
                ++digits;
            }
        }
        else
        {
            while (p < end && *p >= '0' && *p <= '9' && digits < 7)
            {
                code = code * 10 + (juce::uint32) (*p++ - '0');
                ++digits;
            }
        }

        if (digits == 0 || ! startsWith (";"))
            return false;

        ++p;
        return code != 0 && code <= 0x10ffff && ! (code >= 0xd800 && code <= 0xdfff);
    }

    const unsigned char* p;
    const unsigned char* const end;
    Name open[maxStateXmlDepth];
    int depth = 0;
    std::unordered_set<std::string_view> attributeNames;
};
} // namespace

bool isSafeStateXml (const char* text, size_t numBytes)
{
    if (text == nullptr)
        return false;

    const auto* start = reinterpret_cast<const unsigned char*> (text);
    const auto* end = start + numBytes;

    if (std::memchr (start, 0, numBytes) != nullptr || ! isValidUtf8 (start, end))
        return false;

    return StateXmlScanner (start, end).scan();
}

bool isLoadableSamplePath (const juce::String& path)
{
   #if JUCE_WINDOWS
    // A drive path ("C:\...") or a UNC share ("\\server\share\..."), but not the device
    // namespaces ("\\.\", "\\?\") or drive-relative forms ("C:x", "\x").
    const bool drivePath = path.length() > 3 && juce::CharacterFunctions::isLetter (path[0])
                        && path[1] == ':' && (path[2] == '\\' || path[2] == '/');
    const bool uncPath = path.startsWith ("\\\\") && ! path.startsWith ("\\\\.\\")
                      && ! path.startsWith ("\\\\?\\") && path.length() > 2;

    if (! drivePath && ! uncPath)
        return false;

    // A regular file on a disk, not a folder, pipe or device (a file name such as "CON" or
    // "NUL" names a device in every folder). Opened without read or write access, so no
    // device is ever read.
    const auto handle = CreateFileW (path.toWideCharPointer(), 0,
                                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                     nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);

    if (handle == INVALID_HANDLE_VALUE)
        return false;

    BY_HANDLE_FILE_INFORMATION info {};
    const bool regular = GetFileType (handle) == FILE_TYPE_DISK
                      && GetFileInformationByHandle (handle, &info) != 0
                      && (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
    CloseHandle (handle);
    return regular;
   #else
    if (! path.startsWithChar ('/'))
        return false;

    struct stat info;
    return ::stat (path.toRawUTF8(), &info) == 0 && S_ISREG (info.st_mode);
   #endif
}
