#include "TestHelpers.h"

#include <gtest/gtest.h>

using namespace testing_helpers;

namespace
{
std::map<std::string, float> valuesOf (TesselAudioProcessor& p)
{
    std::map<std::string, float> values;
    for (auto* id : allIds())
        values[id] = p.getParameterValue (id, -1000.0f);
    return values;
}

/** A processor with every parameter away from its default. */
void setNonDefaults (TesselAudioProcessor& p)
{
    setPlain (p, "input", -3.3f);
    setPlain (p, "low", 4.2f);
    setPlain (p, "mid", -7.1f);
    setPlain (p, "high", 5.5f);
    setPlain (p, "drive", 40.0f);
    setPlain (p, "width", 150.0f);
    setPlain (p, "mix", 75.0f);
    setPlain (p, "output", -1.5f);
}

std::string documentWith (const std::string& children, const std::string& root = "PARAMETERS")
{
    return R"(<?xml version="1.0" encoding="UTF-8"?> <)" + root + ">" + children + "</" + root + ">";
}
}

TEST (StateBlob, DefaultBlobByteForByte)
{
    TesselAudioProcessor p;
    const auto blob = stateOf (p);

    // 8 header bytes + 310 text bytes + 1 zero byte = 319. The length 310 is 0x136, stored as 36
    // 01 00 00.
    ASSERT_EQ (defaultDocument.size(), 310u);
    ASSERT_EQ (blob.size(), 319u);
    EXPECT_EQ (std::vector<uint8_t> (blob.begin(), blob.begin() + 8),
               (std::vector<uint8_t> { 'V', 'C', '2', '!', 0x36, 0x01, 0x00, 0x00 }));
    EXPECT_EQ (textOf (blob), defaultDocument);
    EXPECT_EQ (blob.back(), 0);
}

TEST (StateBlob, ValuesAreWrittenAtFullPrecision)
{
    TesselAudioProcessor p;
    setPlain (p, "drive", 33.33f);
    setPlain (p, "width", 0.5f);
    setPlain (p, "mix", 0.0f);

    const auto text = textOf (stateOf (p));
    // 33.33 snaps to the 0.1 grid as 33.3f, and the text shows that float widened to double.
    // Searching for the whole element also catches missing or extra digits.
    EXPECT_NE (text.find (R"(<PARAM id="drive" value="33.29999923706055"/>)"), std::string::npos) << text;
    EXPECT_NE (text.find (R"(<PARAM id="width" value="0.5"/>)"), std::string::npos) << text;
    EXPECT_NE (text.find (R"(<PARAM id="mix" value="0.0"/>)"), std::string::npos) << text;
}

TEST (StateBlob, SaveAndReloadIsByteIdentical)
{
    TesselAudioProcessor source;
    setNonDefaults (source);
    const auto blob = stateOf (source);

    TesselAudioProcessor target;
    load (target, blob);
    EXPECT_EQ (valuesOf (target), valuesOf (source));
    EXPECT_EQ (stateOf (target), blob);

    // The target still holds non-default values here, so this shows that a full document replaces
    // them all.
    TesselAudioProcessor defaults;
    load (target, stateOf (defaults));
    EXPECT_EQ (stateOf (target), stateOf (defaults));
}

TEST (StateBlob, UnreadableInputChangesNothing)
{
    TesselAudioProcessor reference;
    const auto good = stateOf (reference);

    std::vector<std::vector<uint8_t>> rejected;
    // Prefixes of 0 to 8 bytes hold at most the header and no text.
    for (size_t n = 0; n <= 8; ++n)
        rejected.emplace_back (good.begin(), good.begin() + (long) n);

    for (size_t i = 0; i < 4; ++i)
    {
        auto wrongMagic = good;
        // Flips one bit in one tag byte per round, so a check that skips any of the four bytes
        // fails.
        wrongMagic[i] ^= 0x20;
        rejected.push_back (wrongMagic);
    }

    // Zero, and two lengths that turn negative if read as signed 32-bit: 0xffffffff is -1 and
    // 0x80000000 the lowest value.
    for (uint32_t length : { 0u, 0xffffffffu, 0x80000000u })
    {
        auto badLength = good;
        for (int i = 0; i < 4; ++i)
            badLength[4 + (size_t) i] = (uint8_t) (length >> (8 * i));
        rejected.push_back (badLength);
    }

    rejected.emplace_back (good.begin(), good.begin() + 200); // cut short: length says 310
    // The envelope is correct here and in the next case; the XML itself fails, because the root
    // element is never closed.
    rejected.push_back (blobOf (R"(<?xml version="1.0" encoding="UTF-8"?> <PARAMETERS><PARAM id="drive" value="50.0"/>)"));
    rejected.push_back (blobOf ("not xml at all"));
    rejected.push_back (blobOf (""));

    for (const auto& bytes : rejected)
    {
        // A new processor per input keeps the cases independent, and its non-default values reveal
        // a load that resets parameters before it fails.
        TesselAudioProcessor p;
        setNonDefaults (p);
        const auto before = stateOf (p);

        EXPECT_FALSE (p.loadState (bytes.data(), (int) bytes.size())) << "input of " << bytes.size() << " bytes";
        EXPECT_EQ (stateOf (p), before) << "input of " << bytes.size() << " bytes";
    }
}

TEST (StateBlob, TolerableEnvelopes)
{
    TesselAudioProcessor source;
    setNonDefaults (source);
    auto blob = stateOf (source);

    // The length field alone marks the end of the text, so a blob may lack the final zero byte or
    // carry more bytes after it.
    const std::vector<uint8_t> withoutZero (blob.begin(), blob.end() - 1);

    auto withTrailing = blob;
    for (char c : std::string ("trailing bytes are ignored"))
        withTrailing.push_back ((uint8_t) c);

    for (const auto& bytes : { withoutZero, withTrailing })
    {
        TesselAudioProcessor p;
        EXPECT_TRUE (p.loadState (bytes.data(), (int) bytes.size()));
        EXPECT_EQ (valuesOf (p), valuesOf (source));
    }
}

TEST (StateBlob, ForeignRootsAndChildrenAreKept)
{
    TesselAudioProcessor p;
    // All eight known IDs are present and in order, so saving has nothing to append and the text
    // must come back unchanged, with the unknown gain child and its extra attribute in place.
    const std::string children =
        R"(<PARAM id="drive" value="12.0"/><PARAM id="gain" value="3.0" extra="x"/>)"
        R"(<PARAM id="high" value="0.0"/><PARAM id="input" value="0.0"/><PARAM id="low" value="0.0"/>)"
        R"(<PARAM id="mid" value="0.0"/><PARAM id="mix" value="100.0"/><PARAM id="output" value="0.0"/>)"
        R"(<PARAM id="width" value="100.0"/>)";
    load (p, blobOf (documentWith (children, "STATE")));

    EXPECT_EQ (p.getParameterValue ("drive", 0.0f), 12.0f);
    EXPECT_EQ (textOf (stateOf (p)), documentWith (children, "STATE"));
}

TEST (StateBlob, ValuesAreClampedSnappedOrDefaulted)
{
    TesselAudioProcessor p;
    // Moved off its default first: reading 6 afterwards proves that a child without a value resets
    // the parameter instead of leaving it at 40.
    setPlain (p, "drive", 40.0f);
    load (p, blobOf (documentWith (R"(<PARAM id="drive"/><PARAM id="width" value="250.0"/>)"
                                   R"(<PARAM id="low" value="-30.0"/><PARAM id="mid" value="2.345"/>)")));

    EXPECT_EQ (p.getParameterValue ("drive", 0.0f), 6.0f);
    EXPECT_EQ (p.getParameterValue ("width", 0.0f), 200.0f);
    EXPECT_EQ (p.getParameterValue ("low", 0.0f), -18.0f);
    EXPECT_NEAR (p.getParameterValue ("mid", 0.0f), 2.3f, 1e-5f);
}

TEST (StateBlob, ChildWithoutValueIsSavedWithTheDefaultItTook)
{
    // The parameter already holds its default, so loading changes nothing
    // that the framework would write back by itself.
    TesselAudioProcessor p;
    load (p, blobOf (documentWith (R"(<PARAM id="drive"/><PARAM id="mix" value="nan"/>)")));

    // The two loaded children keep their place, with the defaults filled in for the missing value
    // and for "nan"; the six absent ones follow in ID order.
    EXPECT_EQ (textOf (stateOf (p)),
               documentWith (R"(<PARAM id="drive" value="6.0"/><PARAM id="mix" value="100.0"/>)"
                             R"(<PARAM id="high" value="0.0"/><PARAM id="input" value="0.0"/>)"
                             R"(<PARAM id="low" value="0.0"/><PARAM id="mid" value="0.0"/>)"
                             R"(<PARAM id="output" value="0.0"/><PARAM id="width" value="100.0"/>)"));
}

TEST (StateBlob, PartialDocumentKeepsTheOtherValuesAndSavesThem)
{
    TesselAudioProcessor p;
    setPlain (p, "drive", 40.0f);
    setPlain (p, "high", 5.5f);

    load (p, blobOf (documentWith (R"(<PARAM id="drive" value="12.0"/>)")));

    // Only drive was in the document. high keeps the 5.5 set before the load, and width was never
    // touched.
    EXPECT_EQ (p.getParameterValue ("drive", 0.0f), 12.0f);
    EXPECT_EQ (p.getParameterValue ("high", 0.0f), 5.5f);
    EXPECT_EQ (p.getParameterValue ("width", 0.0f), 100.0f);

    // The children the document lacked follow it in ID order, each with its
    // current value, so that nothing is lost when this state is saved.
    const auto blob = stateOf (p);
    EXPECT_EQ (textOf (blob),
               documentWith (R"(<PARAM id="drive" value="12.0"/><PARAM id="high" value="5.5"/>)"
                             R"(<PARAM id="input" value="0.0"/><PARAM id="low" value="0.0"/>)"
                             R"(<PARAM id="mid" value="0.0"/><PARAM id="mix" value="100.0"/>)"
                             R"(<PARAM id="output" value="0.0"/><PARAM id="width" value="100.0"/>)"));

    // This processor starts with high at 0, so 5.5 can only reach it through the child that saving
    // appended.
    TesselAudioProcessor reloaded;
    load (reloaded, blob);
    EXPECT_EQ (valuesOf (reloaded), valuesOf (p));
}
