// The core's reader on a file's bytes in memory, as the page reads them: the
// seconds it takes to read the whole file, the best of three, printed alone
// for bench/web/figures.py to put beside the page's.
//     corvantis_reader_benchmark FILE

#include "AudioFileReader.h"

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <vector>

int main (int argc, char** argv)
{
    if (argc != 2)
    {
        std::fprintf (stderr, "usage: corvantis_reader_benchmark FILE\n");
        return 64;
    }

    std::ifstream in (argv[1], std::ios::binary);
    const std::vector<char> bytes ((std::istreambuf_iterator<char> (in)), {});
    static float left[corvantis::audiofiles::AudioFileReader::maxBlock], right[corvantis::audiofiles::AudioFileReader::maxBlock];
    double best = 1.0e9;

    for (int round = 0; round < 3; ++round)
    {
        const auto started = std::chrono::steady_clock::now();
        corvantis::audiofiles::MemorySource source (bytes.data(), bytes.size());
        std::string reason;
        const auto reader = corvantis::audiofiles::AudioFileReader::open (source, reason);

        if (reader == nullptr)
        {
            std::fprintf (stderr, "%s: %s\n", argv[1], reason.c_str());
            return 1;
        }

        int n = 0;

        while ((n = reader->read (left, right, corvantis::audiofiles::AudioFileReader::maxBlock)) > 0)
        {
        }

        if (n < 0)
        {
            std::fprintf (stderr, "%s: %s\n", argv[1], reader->failure().c_str());
            return 1;
        }

        best = std::min (best, std::chrono::duration<double> (std::chrono::steady_clock::now() - started).count());
    }

    std::printf ("%.3f\n", best);
    return 0;
}
