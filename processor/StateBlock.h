#pragma once

#include <juce_core/juce_core.h>

#include <cstddef>
#include <memory>

// The saved-state block: magic "VC2!", the length of the XML text as a little-endian int32,
// the XML text in UTF-8 and a closing zero byte. Hosts and preset files hand these bytes
// back unchecked, so the reader treats them as untrusted input.
constexpr juce::uint32 stateBlockMagic = 0x21324356;

// A real block is a few kilobytes; anything larger is refused before it is parsed.
constexpr int maxStateBlockBytes = 16 * 1024 * 1024;

// Deepest element nesting accepted on read. A saved state nests two levels.
constexpr int maxStateXmlDepth = 32;

// Replaces destination's content with the block holding xml (single-line text).
void writeStateBlock (const juce::XmlElement& xml, juce::MemoryBlock& destination);

// Decodes a block: more than 8 bytes, the magic, a positive length of which at most the
// available bytes are used, the text ending at the first zero byte. Returns null for
// anything else, for a block above the size cap and for text that parseStateXml refuses.
std::unique_ptr<juce::XmlElement> readStateBlock (const void* data, int sizeInBytes);

// Parses the text of a block with expat into an element tree. Returns null unless the text
// is a well-formed UTF-8 XML document of the plain form this plug-in writes: an optional
// declaration, comments and processing instructions before the root, elements with
// attributes (none named twice), only white space and comments between elements, and at
// most maxStateXmlDepth levels. Document type and entity declarations, text content, CDATA
// and processing instructions inside the root are refused.
std::unique_ptr<juce::XmlElement> parseStateXml (const char* text, size_t numBytes);

// True when parseStateXml accepts the text.
bool isSafeStateXml (const char* text, size_t numBytes);

// True when path can be handed to the sample loader: an absolute path of this platform that
// names a regular file. Relative paths would resolve against the host's working directory,
// and FIFOs or device nodes would block the thread that opens them.
bool isLoadableSamplePath (const juce::String& path);
