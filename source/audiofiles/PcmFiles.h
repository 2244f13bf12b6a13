#pragma once

#include "AudioFileReader.h"

namespace corvantis::audiofiles::detail
{

// The readers of each kind, for AudioFileReader::open. header holds the
// file's first 12 bytes, which the source has already given.
std::unique_ptr<AudioFileReader> openWav (ByteSource& source, const unsigned char* header, std::string& reason);
std::unique_ptr<AudioFileReader> openAiff (ByteSource& source, const unsigned char* header, std::string& reason);
std::unique_ptr<AudioFileReader> openFlac (ByteSource& source, std::string& reason);

/** Why a header's channels or rate cannot be rendered, or empty. */
std::string checkChannelsAndRate (long long channels, double rate);

/** A number as a reason quotes it: whole numbers without a point. */
std::string numberText (double value);

} // namespace corvantis::audiofiles::detail
