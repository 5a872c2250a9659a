// PackBits rows over vectors (psdfile/packbits.cpp) against the byte-at-a-time loop: the same packets, byte
// for byte, from every unit this processor runs, on random, runny and paired rows of the lengths where a
// packet's 128-byte limit and the row's end meet; each row in a buffer of exactly its size, so that a read
// past it shows under the sanitizers. Unpacking against a plain decoder, on packets of every length and on
// streams that fail, with the same failure as the check that writes nothing.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "standin/psdfile/codecs.h"

namespace {

// Rows of `size` bytes made by `kind`.
std::vector<uint8_t> make_row(const std::string& kind, size_t size, uint32_t seed) {
    std::mt19937 rng(seed);
    std::vector<uint8_t> row(size);
    if (kind == "random") {
        for (auto& b : row) b = uint8_t(rng());
    } else if (kind == "constant") {
        for (auto& b : row) b = 0xA5;
    } else if (kind == "runny") {  // runs of 1 to 300 bytes, few values
        for (size_t i = 0; i < size;) {
            size_t n = 1 + rng() % (rng() % 4 == 0 ? 300 : 6);
            uint8_t v = uint8_t(rng() % 3);
            for (; n > 0 && i < size; --n) row[i++] = v;
        }
    } else if (kind == "pairs") {  // runs of 1, 2 and 3 only, so literals end and go on everywhere
        for (size_t i = 0; i < size;) {
            size_t n = 1 + rng() % 3;
            uint8_t v = uint8_t(i & 1 ? 7 : 9) + uint8_t(rng() % 2 * 16);
            for (; n > 0 && i < size; --n) row[i++] = v;
        }
    } else if (kind == "gradient") {  // a slow ramp: runs of 2 to 5 within literals
        for (size_t i = 0; i < size; ++i) row[i] = uint8_t(i * 3 / 8);
    }
    return row;
}

std::vector<uint8_t> scalar_packets(const std::vector<uint8_t>& row) {
    std::vector<uint8_t> out;
    psdfile::pack_bits_row_scalar(row.data(), row.size(), out);
    return out;
}

// What a unit's loop makes of `row`, checked to stay within the bound.
std::vector<uint8_t> unit_packets(psdfile::PackBitsLoop loop, const std::vector<uint8_t>& row) {
    std::vector<uint8_t> out(psdfile::pack_bits_bound(row.size()));
    size_t n = loop(row.data(), row.size(), out.data());
    EXPECT_LE(n, out.size());
    out.resize(n);
    return out;
}

void expect_same(const std::vector<uint8_t>& row, const std::string& what) {
    const std::vector<uint8_t> want = scalar_packets(row);
    const auto loops = psdfile::pack_bits_loops();
    for (size_t u = 0; u < loops.size(); ++u) {
        if (loops[u] == nullptr) continue;
        ASSERT_EQ(unit_packets(loops[u], row), want) << what << ", unit " << u;
    }
    std::vector<uint8_t> appended = {1, 2, 3};
    psdfile::pack_bits_row(row.data(), row.size(), appended);
    ASSERT_EQ(std::vector<uint8_t>(appended.begin() + 3, appended.end()), want) << what << ", appended";
    std::vector<uint8_t> back(row.size());
    psdfile::unpack_bits_row(want.data(), want.size(), back.data(), back.size());
    ASSERT_EQ(back, row) << what << ", unpacked";
}

class PackBitsRows : public ::testing::TestWithParam<std::string> {};

TEST_P(PackBitsRows, SameAsScalarAtEveryEdgeLength) {
    for (size_t size : {0, 1, 2, 3, 4, 31, 32, 33, 127, 128, 129, 130, 131, 255, 256, 257, 258, 1000, 4099})
        for (uint32_t seed = 0; seed < 6; ++seed)
            expect_same(make_row(GetParam(), size, seed), GetParam() + " of " + std::to_string(size));
}

INSTANTIATE_TEST_SUITE_P(Kinds, PackBitsRows, ::testing::Values("random", "constant", "runny", "pairs", "gradient"),
                         [](const auto& info) { return info.param; });

// Runs of 2 and 3 placed at a literal's 128-byte limit, at a run's limit and at the row's end.
TEST(PackBitsRows, RunsAtLiteralAndRowLimits) {
    for (size_t size : {129, 130, 131, 132, 133, 200, 256, 259, 260})
        for (size_t at = 120; at < size; ++at)
            for (size_t run : {2, 3, 4}) {
                std::vector<uint8_t> row(size);
                for (size_t i = 0; i < size; ++i) row[i] = uint8_t(i * 7 + i / 3);  // no two alike in a row
                for (size_t k = 0; k < run && at + k < size; ++k) row[at + k] = 0xEE;
                expect_same(row, "run of " + std::to_string(run) + " at " + std::to_string(at) + " of " +
                                     std::to_string(size));
                // The same after a run that fills one packet and spills into the next.
                for (size_t i = 0; i < 130 && i < at; ++i) row[i] = 0x11;
                expect_same(row, "after a long run, run of " + std::to_string(run) + " at " + std::to_string(at));
            }
}

// A plain decoder: the row, or nothing where the stream does not make exactly `row_bytes` bytes.
std::optional<std::vector<uint8_t>> plain_unpack(const std::vector<uint8_t>& in, size_t row_bytes) {
    std::vector<uint8_t> out;
    size_t i = 0;
    while (i < in.size() && out.size() < row_bytes) {
        const int n = int8_t(in[i++]);
        if (n == -128) continue;
        const size_t count = n >= 0 ? size_t(n) + 1 : size_t(1 - n);
        if (out.size() + count > row_bytes || (n >= 0 ? i + count > in.size() : i >= in.size())) return std::nullopt;
        for (size_t k = 0; k < count; ++k) out.push_back(n >= 0 ? in[i + k] : in[i]);
        i += n >= 0 ? count : 1;
    }
    if (out.size() != row_bytes) return std::nullopt;
    return out;
}

// Streams of packets of every length (no-ops among them), whole, cut short and for rows of other widths.
TEST(PackBitsUnpack, SameAsPlainDecoderAndFailsAsTheCheck) {
    std::mt19937 rng(5);
    for (int trial = 0; trial < 400; ++trial) {
        std::vector<uint8_t> in;
        size_t row = 0;
        const int packets = 1 + int(rng() % 40);
        for (int p = 0; p < packets; ++p) {
            const size_t count = 1 + rng() % (rng() % 3 == 0 ? 128 : 40);
            if (rng() % 9 == 0) in.push_back(0x80);  // a no-op
            if (rng() % 2) {
                in.push_back(uint8_t(count - 1));
                for (size_t k = 0; k < count; ++k) in.push_back(uint8_t(rng()));
            } else {
                const size_t run = std::max<size_t>(count, 2);
                in.push_back(uint8_t(int8_t(1 - int(run))));
                in.push_back(uint8_t(rng()));
                row += run - count;
            }
            row += count;
        }
        const size_t cut = in.size() - (trial % 4 == 1 ? 1 + rng() % 3 : 0);
        const std::vector<uint8_t> stream(in.begin(), in.begin() + std::ptrdiff_t(std::min(cut, in.size())));
        for (size_t width : {row, row - std::min<size_t>(row, 1), row + 1, row / 2}) {
            const auto want = plain_unpack(stream, width);
            std::vector<uint8_t> got(width);
            std::string failed, checked;
            try {
                psdfile::unpack_bits_row(stream.data(), stream.size(), got.data(), width);
            } catch (const std::exception& e) {
                failed = e.what();
            }
            try {
                psdfile::check_bits_row(stream.data(), stream.size(), width);
            } catch (const std::exception& e) {
                checked = e.what();
            }
            ASSERT_EQ(failed, checked) << "trial " << trial << " width " << width;
            ASSERT_EQ(failed.empty(), want.has_value()) << "trial " << trial << " width " << width << ": " << failed;
            if (want) {
                ASSERT_EQ(got, *want) << "trial " << trial << " width " << width;
            }
        }
    }
}

}  // namespace
