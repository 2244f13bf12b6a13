#pragma once

/** Limits on the XML text of a state blob, checked on the raw bytes before
    the framework's XML reader sees them.

    That reader recurses once per nesting level (a million levels overflow the
    stack), loops forever on a processing instruction followed by text inside
    an element, reads past the end of the text after an unterminated "&#x",
    and puts every distinct element and attribute name into a
    global string pool whose insertion cost grows with its size (a hundred
    thousand attributes take half a minute). The checks count characters
    rather than parse, so no quoting trick can hide markup from them. A state
    the processor writes has eleven '<' and sixteen '='.
*/
namespace StateText
{
constexpr int maxMarkup = 256;       // '<' characters: bounds elements and depth
constexpr int maxAttributes = 10000; // '=' characters: bounds attributes

/** The number of bytes the XML reader would see: up to the first zero byte. */
int visibleLength (const char* text, int numBytes) noexcept;

/** True when the text is well-formed UTF-8 (shortest forms only), within
    both limits, declares no document type (so no entities), has no
    processing instruction once an element has begun, and completes every
    reference ("&name;", "&#number;" of a Unicode scalar value).
*/
bool isSafeToParse (const char* text, int numBytes) noexcept;
}
