#pragma once

#include <cstddef>

/** Limits on the XML text of a state blob. The framework's XML reader and the
    value-tree conversion recurse once per nesting level, and every distinct
    element or attribute name goes into a global string pool whose insertion
    cost grows with its size, so a hostile document can overflow the stack or
    stall the message thread. A state the processor writes has two levels and
    25 names; these limits leave room for any hand-edited one.
*/
namespace StateText
{
    constexpr int maxDepth = 256;
    constexpr int maxNames = 10000;   // elements plus attributes

    /** The number of bytes the XML reader would see: up to the first zero byte. */
    int visibleLength (const char* text, int numBytes) noexcept;

    /** True when the text is valid UTF-8, holds no document type declaration
        (so no entity definitions), nests at most maxDepth elements and has at
        most maxNames element and attribute names. A text that fails this is
        never handed to the XML reader.
    */
    bool isSafeToParse (const char* text, int numBytes) noexcept;
}
