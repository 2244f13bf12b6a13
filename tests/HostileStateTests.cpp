#include "StateInvariants.h"
#include "StateText.h"
#include "TestHelpers.h"

#include <gtest/gtest.h>

using namespace testing_helpers;

namespace
{
std::string repeat (const std::string& s, int n)
{
    std::string out;
    out.reserve (s.size() * (size_t) n);
    for (int i = 0; i < n; ++i)
        out += s;
    return out;
}

const std::string declaration = R"(<?xml version="1.0" encoding="UTF-8"?> )";

std::string numberedAttributes (int n)
{
    std::string out;
    for (int i = 0; i < n; ++i)
        out += " a" + std::to_string (i) + "=\"1\"";
    return out;
}

std::string numberedChildren (int n)
{
    std::string out;
    for (int i = 0; i < n; ++i)
        out += "<PARAM id=\"x" + std::to_string (i) + "\"/>";
    return out;
}

const std::string driveChild = R"(<PARAM id="drive" value="50.0"/>)";
}

TEST (HostileState, RejectedDocumentsChangeNothing)
{
    const int deep = 1000000;
    const struct
    {
        const char* name;
        std::string text;
    } cases[] = {
        { "a million levels deep", declaration + repeat ("<a>", deep) + driveChild + repeat ("</a>", deep) },
        { "too much markup", declaration + "<PARAMETERS>" + driveChild + repeat ("<a/>", StateText::maxMarkup) + "</PARAMETERS>" },
        { "too many attributes", declaration + "<PARAMETERS" + numberedAttributes (StateText::maxAttributes) + ">" + driveChild + "</PARAMETERS>" },
        { "markup hidden in a stray quote", declaration + "<PARAMETERS>" + driveChild + "<e\"<"
                                                                                        "?"
                                                                                        "?>U</PARAMETERS>" },
        { "a million attributes", declaration + "<PARAMETERS" + numberedAttributes (1000000) + ">" + driveChild + "</PARAMETERS>" },
        { "a million children", declaration + "<PARAMETERS>" + driveChild + numberedChildren (1000000) + "</PARAMETERS>" },
        { "entity declarations", declaration + R"(<!DOCTYPE P [<!ENTITY a "&a;&a;"><!ENTITY b "&a;">]>)"
                                               R"(<PARAMETERS><PARAM id="drive" value="&b;"/></PARAMETERS>)" },
        { "external document type", declaration + R"(<!DOCTYPE P SYSTEM "/etc/passwd"><PARAMETERS>)" + driveChild + "</PARAMETERS>" },
        { "a processing instruction before text", declaration + "<PARAMETERS>" + driveChild + "<a><?"
                                                                                              "?>v</a></PARAMETERS>" },
        { "an unterminated character reference", declaration + "<PARAMETERS>" + driveChild + "<E>&#x" },
        { "a reference to no character", declaration + "<PARAMETERS>" + driveChild + "<E>&#0;</E></PARAMETERS>" },
        { "an attribute named twice", declaration + R"(<PARAMETERS><PARAM id="drive" value="33.3" value="-1.5"/></PARAMETERS>)" },
        { "invalid UTF-8", declaration + "<PARAMETERS>" + driveChild + "<a b=\"\xff\xfe\"/></PARAMETERS>" },
        // The reader decodes an overlong form to the ASCII character it spells.
        { "markup in overlong UTF-8", declaration + "<PARAMETERS>" + driveChild + "<a>" + repeat ("\xc0\xbc"
                                                                                                  "a>",
                                                                                                  deep)
                                          + "</PARAMETERS>" },
        { "a processing instruction in overlong UTF-8", declaration + "<PARAMETERS>" + driveChild + "<a>\xc0\xbc?x?>v</a></PARAMETERS>" },
        { "a name in overlong UTF-8", declaration + "<PARAMETERS>" + driveChild + "<PAR\xc0\xb2 id=\"width\"/></PARAMETERS>" },
        { "an encoded surrogate", declaration + "<PARAMETERS>" + driveChild + "<a b=\"\xed\xa0\x80\"/></PARAMETERS>" },
        { "a code point past U+10FFFF", declaration + "<PARAMETERS>" + driveChild + "<a b=\"\xf4\x90\x80\x80\"/></PARAMETERS>" },
    };

    for (const auto& c : cases)
    {
        TesselAudioProcessor p;
        setPlain (p, "drive", 12.0f);
        const auto before = stateOf (p);

        const auto bytes = blobOf (c.text);
        EXPECT_FALSE (p.loadState (bytes.data(), (int) bytes.size())) << c.name;
        EXPECT_EQ (stateOf (p), before) << c.name;
        EXPECT_EQ (stateInvariantBreach (p), "") << c.name;
    }
}

TEST (HostileState, DocumentsWithinTheLimitsStillLoad)
{
    const struct
    {
        const char* name;
        std::string text;
    } cases[] = {
        { "deep unknown child", declaration + "<PARAMETERS>" + driveChild + repeat ("<a>", 120)
                                    + repeat ("</a>", 120) + "</PARAMETERS>" },
        { "comments, CDATA and references", declaration + "<PARAMETERS><!-- <a><a><a> --><![CDATA[<b><b>]]>"
                                                + R"(<PARAM id="gain" note="&lt;a&gt; &#x263A; &#9731; &amp; '/>'"/>)" + driveChild + "</PARAMETERS>" },
        { "characters of every length", declaration + "<PARAMETERS><a b=\"\xc2\xa9 \xe2\x98\xba \xef\xbf\xbd \xf0\x9f\x8e\xb8 \xf4\x8f\xbf\xbf\"/>"
                                            + driveChild + "</PARAMETERS>" },
        { "thousands of attributes", declaration + "<PARAMETERS" + numberedAttributes (StateText::maxAttributes - 40) + ">" + driveChild + "</PARAMETERS>" },
    };

    for (const auto& c : cases)
    {
        TesselAudioProcessor p;
        const auto bytes = blobOf (c.text);
        EXPECT_TRUE (p.loadState (bytes.data(), (int) bytes.size())) << c.name;
        EXPECT_EQ (p.getParameterValue ("drive", 0.0f), 50.0f) << c.name;
        EXPECT_EQ (stateInvariantBreach (p), "") << c.name;
    }
}

TEST (HostileState, LengthFieldsAndOddNumbers)
{
    TesselAudioProcessor source;
    setPlain (source, "width", 150.0f);
    auto blob = stateOf (source);

    // A length field of 2^31 - 1 takes what is there: the whole document.
    blob[4] = 0xff;
    blob[5] = 0xff;
    blob[6] = 0xff;
    blob[7] = 0x7f;
    TesselAudioProcessor p;
    load (p, blob);
    EXPECT_EQ (p.getParameterValue ("width", 0.0f), 150.0f);

    // Text cut inside a multi-byte character at the very end of the data.
    auto cut = blobOf (declaration + "<PARAMETERS>" + driveChild + "</PARAMETERS>\xf0\x9f");
    cut.pop_back();
    TesselAudioProcessor q;
    load (q, cut);
    EXPECT_EQ (stateInvariantBreach (q), "");

    for (const char* value : { "1e999", "-1e999", "nan", "inf", "-0", "0x10", "12abc", "", "-3.2e93706054994", "1e-0000000000007" })
    {
        TesselAudioProcessor r;
        load (r, blobOf (declaration + R"(<PARAMETERS><PARAM id="mix" value=")" + value + R"("/></PARAMETERS>)"));
        EXPECT_EQ (stateInvariantBreach (r), "") << value;
    }

    // A value that gives no usable number counts as absent: the default.
    for (const char* value : { "nan", "7e123456789" })
    {
        TesselAudioProcessor n;
        setPlain (n, "mix", 40.0f);
        load (n, blobOf (declaration + R"(<PARAMETERS><PARAM id="mix" value=")" + value + R"("/></PARAMETERS>)"));
        EXPECT_EQ (n.getParameterValue ("mix", 0.0f), 100.0f) << value;
    }
}
