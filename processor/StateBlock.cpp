#include "processor/StateBlock.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <expat.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <vector>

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

    if (numBytes == 0)
        return {};

    return parseStateXml (text, numBytes);
}

namespace
{
// Builds the element tree from expat's callbacks. Expat is not recursive and checks the
// text itself (UTF-8, names, quoting, references, attributes named twice, one root); this
// class adds the limits of a state block and refuses everything such a block never holds.
class StateXmlBuilder
{
public:
    StateXmlBuilder()
        : parser (XML_ParserCreate ("UTF-8"))
    {
        if (parser == nullptr)
            return;

        XML_SetUserData (parser, this);
        XML_SetElementHandler (parser, startElement, endElement);
        XML_SetCharacterDataHandler (parser, characterData);
        XML_SetStartCdataSectionHandler (parser, refuseCdata);
        XML_SetStartDoctypeDeclHandler (parser, refuseDoctype);
        XML_SetEntityDeclHandler (parser, refuseEntity);
        XML_SetProcessingInstructionHandler (parser, processingInstruction);
    }

    ~StateXmlBuilder()
    {
        if (parser != nullptr)
            XML_ParserFree (parser);
    }

    StateXmlBuilder (const StateXmlBuilder&) = delete;
    StateXmlBuilder& operator= (const StateXmlBuilder&) = delete;

    std::unique_ptr<juce::XmlElement> parse (const char* text, size_t numBytes)
    {
        if (parser == nullptr || numBytes > (size_t) std::numeric_limits<int>::max())
            return {};

        try
        {
            if (XML_Parse (parser, text, (int) numBytes, XML_TRUE) != XML_STATUS_OK || refused || ! open.empty())
                return {};
        }
        catch (...)
        {
            return {};
        }

        return std::move (root);
    }

private:
    // An open element with the children read so far. Children are linked to their parent
    // when it closes, in one pass, instead of each append walking the list.
    struct Open
    {
        juce::XmlElement* element;
        std::vector<std::unique_ptr<juce::XmlElement>> children;
    };

    static StateXmlBuilder& self (void* userData) { return *static_cast<StateXmlBuilder*> (userData); }

    void refuse() noexcept
    {
        refused = true;
        XML_StopParser (parser, XML_FALSE);
    }

    static void XMLCALL startElement (void* userData, const XML_Char* name, const XML_Char** attributes)
    {
        auto& b = self (userData);

        if (b.refused)
            return;

        if ((int) b.open.size() >= maxStateXmlDepth)
        {
            b.refuse();
            return;
        }

        auto element = std::make_unique<juce::XmlElement> (juce::String::fromUTF8 (name));

        for (auto** a = attributes; a[0] != nullptr; a += 2)
            element->setAttribute (juce::Identifier (juce::String::fromUTF8 (a[0])), juce::String::fromUTF8 (a[1]));

        auto* raw = element.get();

        if (b.open.empty())
            b.root = std::move (element);
        else
            b.open.back().children.push_back (std::move (element));

        b.open.push_back ({ raw, {} });
    }

    static void XMLCALL endElement (void* userData, const XML_Char*)
    {
        auto& b = self (userData);

        if (b.refused || b.open.empty())
            return;

        auto& closing = b.open.back();

        for (auto child = closing.children.rbegin(); child != closing.children.rend(); ++child)
            closing.element->prependChildElement (child->release());

        b.open.pop_back();
    }

    // A state holds no text: only white space between elements is allowed.
    static void XMLCALL characterData (void* userData, const XML_Char* text, int length)
    {
        for (int i = 0; i < length; ++i)
        {
            if (text[i] != ' ' && text[i] != '\t' && text[i] != '\r' && text[i] != '\n')
            {
                self (userData).refuse();
                return;
            }
        }
    }

    static void XMLCALL refuseCdata (void* userData) { self (userData).refuse(); }

    static void XMLCALL refuseDoctype (void* userData, const XML_Char*, const XML_Char*, const XML_Char*, int)
    {
        self (userData).refuse();
    }

    static void XMLCALL refuseEntity (void* userData, const XML_Char*, int, const XML_Char*, int, const XML_Char*,
                                      const XML_Char*, const XML_Char*, const XML_Char*)
    {
        self (userData).refuse();
    }

    // Allowed before the root only, where the declaration and editors' notes live.
    static void XMLCALL processingInstruction (void* userData, const XML_Char*, const XML_Char*)
    {
        auto& b = self (userData);

        if (b.root != nullptr)
            b.refuse();
    }

    XML_Parser parser;
    std::unique_ptr<juce::XmlElement> root;
    std::vector<Open> open;
    bool refused = false;
};
} // namespace

std::unique_ptr<juce::XmlElement> parseStateXml (const char* text, size_t numBytes)
{
    if (text == nullptr || numBytes == 0)
        return {};

    return StateXmlBuilder().parse (text, numBytes);
}

bool isSafeStateXml (const char* text, size_t numBytes)
{
    return parseStateXml (text, numBytes) != nullptr;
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
