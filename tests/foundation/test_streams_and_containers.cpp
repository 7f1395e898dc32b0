/*
 * Checks the line-forwarding stream bundle and several small utilities: the null stream, the
 * exception wrapper, the flat list container, the eight-flag bitset and the platform queries. For
 * the bundle, text goes in through ordinary stream insertion and comes out at target streams;
 * PieceStream targets cut what arrives at each flush, which shows when and in what portions it was
 * forwarded, while string streams show just the final text. The rule under test is that a finished
 * line goes out at once and an unfinished one waits for a flush or its newline. One test writes
 * from eight threads to show that lines stay whole.
 */
#include "foundation/bitset.hpp"
#include "foundation/exception.hpp"
#include "foundation/lists.hpp"
#include "foundation/platform.hpp"
#include "foundation/stream_bundle.hpp"

#include <gtest/gtest.h>

#include <cstdio>

#include <sstream>
#include <string>
#include <thread>
#include <vector>

using kalvo::io::StreamBundle;

namespace {

// Records each forwarded piece separately so that the forwarding granularity shows.
class PieceBuf : public std::stringbuf {
public:
    std::vector<std::string> pieces;
    // May be shared by several buffers, which then record the order of events across targets; null
    // switches this off.
    std::vector<std::string>* log = nullptr;
    std::string name;

protected:
    // Called when the stream is flushed. What has collected since the last flush becomes one
    // piece; a flush with nothing collected appears in the log alone, as "name:flush".
    int sync() override {
        if (!str().empty()) {
            pieces.push_back(str());
            if (log) log->push_back(name + ":" + str());
        } else if (log) {
            log->push_back(name + ":flush");
        }
        // Emptying the buffer makes the next piece start fresh instead of repeating the text
        // already recorded.
        str("");
        return 0;
    }
    std::streamsize xsputn(const char* s, std::streamsize n) override {
        return std::stringbuf::xsputn(s, n);
    }
};

struct PieceStream : std::ostream {
    PieceBuf buf;
    // The base class is constructed before buf exists, so it starts without a buffer. Setting the
    // buffer afterwards also clears the error state that a null buffer leaves behind.
    PieceStream() : std::ostream(nullptr) { rdbuf(&buf); }
};

} // namespace

TEST(StreamBundle, ForwardsWholeLinesAndKeepsTheRest) {
    PieceStream target;
    StreamBundle bundle({&target}, "");
    // The newline sends "a\n" out at once; "b" stays in the bundle until the explicit flush.
    bundle << "a\nb";
    ASSERT_EQ(target.buf.pieces, std::vector<std::string>{"a\n"});
    bundle << std::flush;
    EXPECT_EQ(target.buf.pieces, (std::vector<std::string>{"a\n", "b"}));
}

TEST(StreamBundle, ThreeNewlinesInOneTextAreThreePieces) {
    PieceStream target;
    StreamBundle bundle({&target}, "");
    bundle << std::string("x\ny\nz\n");
    EXPECT_EQ(target.buf.pieces, (std::vector<std::string>{"x\n", "y\n", "z\n"}));
}

TEST(StreamBundle, PrefixesEveryLineOnce) {
    std::ostringstream target;
    StreamBundle bundle({&target}, "P");
    bundle << "x\ny\n";
    EXPECT_EQ(target.str(), "Px\nPy\n");
    bundle << "z" << std::flush;
    EXPECT_EQ(target.str(), "Px\nPy\nPz");
    // The flush above sent "z" in the middle of a line. "w" continues that line, so it must not
    // get a second prefix.
    bundle << "w\n";
    EXPECT_EQ(target.str(), "Px\nPy\nPzw\n");
}

TEST(StreamBundle, WritesAndFlushesTargetsInListOrder) {
    std::vector<std::string> log;
    PieceStream first, second;
    first.buf.log = second.buf.log = &log;
    first.buf.name = "1";
    second.buf.name = "2";
    StreamBundle bundle({&first, &second}, "");
    bundle << "line\n";
    // Each target logs when it is flushed, so this fixes the order of targets and also rules out
    // an extra empty flush.
    EXPECT_EQ(log, (std::vector<std::string>{"1:line\n", "2:line\n"}));
}

TEST(StreamBundle, NoTargetsAndUnflushedTextAreDropped) {
    std::ostringstream target;
    {
        StreamBundle none({}, "");
        none << "dropped\n" << 42 << std::endl;
        EXPECT_TRUE(none.good());
        StreamBundle bundle({&target}, "");
        // Destroying the bundle does not flush it: text without a newline or a flush is lost, as
        // the empty target shows.
        bundle << "never forwarded";
    }
    EXPECT_EQ(target.str(), "");
}

TEST(StreamBundle, SetStreamsSendsPendingTextToTheNewTargets) {
    std::ostringstream before, after;
    StreamBundle bundle({&before}, "");
    bundle << "pending";
    // Pending text belongs to the bundle and not to the targets that were set when it was written,
    // so the newline sends the whole line to the new target.
    bundle.setStreams({&after});
    bundle << "\n";
    EXPECT_EQ(before.str(), "");
    EXPECT_EQ(after.str(), "pending\n");
}

TEST(StreamBundle, NewlineThroughPutOrEndlForwardsTheLineAtOnce) {
    // Single characters must not collect where forwarding and its lock never see them.
    PieceStream target;
    StreamBundle bundle({&target}, "");
    bundle.put('a').put('\n');
    EXPECT_EQ(target.buf.pieces, std::vector<std::string>{"a\n"});
    bundle.put('b') << std::endl;
    EXPECT_EQ(target.buf.pieces, (std::vector<std::string>{"a\n", "b\n"}));
}

TEST(StreamBundle, LinesFromManyThreadsArriveWhole) {
    // Each writer sends its lines as single strings, as tasks reporting from pool
    // workers do; the prefix checks that line starts are tracked under the same lock.
    constexpr int writers = 8, linesEach = 1000;
    std::ostringstream target;
    StreamBundle bundle({&target}, "> ");
    std::vector<std::thread> threads;
    for (int w = 0; w < writers; ++w)
        threads.emplace_back([&bundle, w] {
            for (int i = 0; i < linesEach; ++i)
                bundle << ("writer " + std::to_string(w) + " line " + std::to_string(i) + " of " +
                           std::to_string(linesEach) + "\n");
        });
    for (auto& t : threads) t.join();

    std::istringstream lines(target.str());
    // next[w] is the line number expected from writer w; it catches lost, repeated and reordered
    // lines.
    std::vector<int> next(writers, 0);
    std::string line;
    int count = 0, broken = 0;
    while (std::getline(lines, line)) {
        ++count;
        int w = -1, i = -1;
        char tail[8] = {};
        // A whole line fills two fields. Anything stuck to its end is read into tail and makes it
        // three; %7s leaves room for the terminator in the 8 bytes.
        const int fields = std::sscanf(line.c_str(), "> writer %d line %d of 1000%7s", &w, &i, tail);
        // Rebuilding the line and comparing catches what sscanf lets through, such as different
        // spacing. The range check on w also protects the index into next below.
        const bool whole = fields == 2 && w >= 0 && w < writers &&
                           line == "> writer " + std::to_string(w) + " line " + std::to_string(i) + " of 1000";
        if (!whole) {
            // Reports at most five broken lines, so that a general failure does not flood the
            // output; broken still counts them all.
            if (++broken <= 5) ADD_FAILURE() << "broken line: '" << line << "'";
            continue;
        }
        // One writer's lines keep their order.
        EXPECT_EQ(i, next[static_cast<std::size_t>(w)]) << "writer " << w;
        next[static_cast<std::size_t>(w)] = i + 1;
    }
    EXPECT_EQ(broken, 0);
    EXPECT_EQ(count, writers * linesEach);
    EXPECT_EQ(next, std::vector<int>(writers, linesEach));
    EXPECT_EQ(target.str().back(), '\n');
}

TEST(StreamBundle, NullStreamSwallowsEverything) {
    kalvo::io::NullStream null;
    for (int i = 0; i < 1000; ++i) null << "text " << i << '\n';
    null << std::flush;
    EXPECT_TRUE(null.good());
}

TEST(Exception, WhatIsTheMessageUnchanged) {
    const kalvo::utility::Exception<std::runtime_error> e("Domain::getPart: failed to find 7");
    EXPECT_STREQ(e.what(), "Domain::getPart: failed to find 7");
    try {
        // Thrown as the wrapper and caught as the standard type, which shows that handlers for
        // standard exceptions keep working.
        throw kalvo::utility::Exception<std::logic_error>("x");
    } catch (const std::logic_error& caught) {
        EXPECT_STREQ(caught.what(), "x");
    }
}

TEST(Lists, BuildsOffsetsFromSizes) {
    kalvo::utility::Lists<double> lists({2, 0, 3});
    // An offset is the sum of the sizes before it: 0, 2, 2 + 0. The empty row 1 shares its start
    // with row 2, so the size is needed to tell them apart.
    EXPECT_EQ(lists.offsets, (std::vector<std::size_t>{0, 2, 2}));
    EXPECT_EQ(lists.values, std::vector<double>(5, 0.0));
    EXPECT_TRUE(lists.row(1).empty());
    EXPECT_EQ(lists.row(2).data(), lists.values.data() + 2);
    EXPECT_EQ(lists.row(2).size(), 3u);
}

TEST(Lists, AssignResizeClear) {
    kalvo::utility::Lists<std::size_t> lists;
    lists.assign({{1, 2}, {3}});
    EXPECT_EQ(lists.sizes, (std::vector<std::size_t>{2, 1}));
    EXPECT_EQ(lists.offsets, (std::vector<std::size_t>{0, 2}));
    EXPECT_EQ(lists.values, (std::vector<std::size_t>{1, 2, 3}));
    // Resizing keeps the flat values and not the rows: with sizes {1, 3} the 2 moves from row 0 to
    // row 1, which becomes {2, 3, 0}.
    lists.resize({1, 3});
    EXPECT_EQ(lists.values, (std::vector<std::size_t>{1, 2, 3, 0}));
    EXPECT_EQ(lists.offsets, (std::vector<std::size_t>{0, 1}));
    lists.clear();
    EXPECT_EQ(lists.numRows(), 0u);
    EXPECT_EQ(kalvo::utility::Lists<double>(std::vector<std::size_t>{}).numRows(), 0u);
}

TEST(Bitset, SetsAndTestsEightFlags) {
    kalvo::utility::Bitset bits;
    bits.set(7);
    EXPECT_EQ(bits.value(), 0x80);
    EXPECT_TRUE(bits.test(7));
    EXPECT_FALSE(bits.test(0));
    try {
        bits.set(8);
        FAIL();
    } catch (const std::out_of_range& e) {
        EXPECT_STREQ(e.what(), "Bitset::set");
    }
    // The refused set(8) must leave the flags set earlier untouched.
    EXPECT_EQ(bits.value(), 0x80);
    EXPECT_THROW(
        {
            try {
                (void)bits.test(8);
            } catch (const std::out_of_range& e) {
                EXPECT_STREQ(e.what(), "Bitset::test");
                // Rethrown so that EXPECT_THROW still sees the exception after its text has been
                // checked.
                throw;
            }
        },
        std::out_of_range);
}

TEST(Platform, ReportsHostPidAndPeakMemory) {
    EXPECT_FALSE(kalvo::platform::computerName().empty());
    EXPECT_GT(kalvo::platform::processId(), 0u);
    EXPECT_GT(kalvo::platform::peakResidentMemory(), 0u);
}
