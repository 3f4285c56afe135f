/*
 * Checks the three global link queues: records leave in the order they were appended, each link
 * kind releases from its queue, and a URL is looked up among the records still queued. The tests
 * build records by hand, append them, then read a queue through its head and the Next links or
 * through findDuplicate. The list and the lookup index must agree, so the later tests grow, empty
 * and rename while asking for URLs. Status output is read back from a fake terminal.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/settings.h"
#include "crawl/link_queue.h"
#include "support/fake_terminal.h"
#include "support/records.h"
#include "support/state.h"

namespace {

// Builds a record from its parts without parsing a URL. Port is not set here, and the lookups
// below find such records by a URL without a port. NewFile is just server plus path, so "/d" gives
// "h.test/d" with no mirror directory in front.
UrlRecordPtr record(const std::string& path, std::int32_t depth = 0, const std::string& server = "h.test")
{
    auto r = std::make_unique<UrlRecord>();
    setUrlField(r->Service, "http:");
    setUrlField(r->Server, server);
    setUrlField(r->OldPath, path);
    r->NewFile = server + path;
    r->Depth = depth;
    return r;
}

std::vector<std::string> paths(const LinkQueue& queue)
{
    std::vector<std::string> out;
    for (const UrlRecord* r = queue.front(); r; r = r->Next.get()) out.push_back(r->OldPath.str());
    return out;
}

// The queues are globals, so each test counts on finding them empty: the first one expects exactly
// "/a", "/b", "/c" after its three appends.
class LinkQueueTest : public CleanState {};

TEST_F(LinkQueueTest, AppendsAtTheTailAndReleasesFromTheHead)
{
    for (const char* p : {"/a", "/b", "/c"}) append(HypertextQueue, record(p));
    EXPECT_EQ(paths(HypertextQueue), (std::vector<std::string>{"/a", "/b", "/c"}));

    EXPECT_EQ(releaseHead(kLinkHypertext), 0);
    EXPECT_EQ(paths(HypertextQueue), (std::vector<std::string>{"/b", "/c"}));
    // Appending after a release shows that the tail still holds once the head has moved on.
    append(HypertextQueue, record("/d"));
    EXPECT_EQ(paths(HypertextQueue), (std::vector<std::string>{"/b", "/c", "/d"}));
    EXPECT_EQ(HypertextQueue.size(), 3u);
}

TEST_F(LinkQueueTest, ReleaseHeadSelectsTheQueueOfEachKind)
{
    struct Case {
        int kind;
        int result;
        std::size_t hypertext, images, maps;  // left after one release
    };
    // Each queue starts with two records, so the 1 in a row marks the queue that was released
    // from. Kind 5 gives 1, 2, 2: the hypertext queue. Kinds 7 and 8 share the image queue with 2,
    // while 0, 4 and 9 return -1 and leave all three at 2.
    const Case cases[] = {
        {1, 0, 1, 2, 2}, {5, 0, 1, 2, 2}, {6, 0, 1, 2, 2}, {2, 0, 2, 1, 2},
        {3, 0, 2, 2, 1}, {4, -1, 2, 2, 2}, {0, -1, 2, 2, 2}, {7, 0, 2, 1, 2}, {8, 0, 2, 1, 2}, {9, -1, 2, 2, 2},
    };
    for (const Case& c : cases) {
        clearLinkQueues();
        for (LinkQueue* q : {&HypertextQueue, &ImageQueue, &MapQueue}) {
            append(*q, record("/1"));
            append(*q, record("/2"));
        }
        EXPECT_EQ(releaseHead(c.kind), c.result) << "kind " << c.kind;
        EXPECT_EQ(HypertextQueue.size(), c.hypertext) << "kind " << c.kind;
        EXPECT_EQ(ImageQueue.size(), c.images) << "kind " << c.kind;
        EXPECT_EQ(MapQueue.size(), c.maps) << "kind " << c.kind;
    }
    clearLinkQueues();
    EXPECT_EQ(releaseHead(kLinkImage), 0);  // an empty queue is no error
    EXPECT_TRUE(ImageQueue.empty());
}

TEST_F(LinkQueueTest, QueueStatusCountsTheCurrentLevel)
{
    FakeTerminal term;
    settings.restrictdepth = 0;
    append(HypertextQueue, record("/a", 1));
    append(HypertextQueue, record("/b", 1));
    append(HypertextQueue, record("/c", 2));
    append(ImageQueue, record("/i.gif", 1));
    append(MapQueue, record("/m.map", 1));
    showQueueStatus();
    // The depth shown is the head document's plus one: 1 reads as 2. The four links are "/a",
    // "/b", the image and the map; "/c" at depth 2 counts only in the total.
    EXPECT_NE(term.output.find("Current Depth: 2\n\rLinks at current depth: 4\n\r"
                               "Total links remaining:  5\n\r"),
              std::string::npos)
        << term.output;

    // The level ends when its last document goes: the count follows the head.
    releaseHead(kLinkHypertext);
    releaseHead(kLinkHypertext);
    term.take();
    showQueueStatus();
    // Now "/c" is the head. The image and the map still count although their depth is 1 and the
    // head's is 2, which makes three.
    EXPECT_NE(term.output.find("Current Depth: 3\n\rLinks at current depth: 3\n\r"), std::string::npos)
        << term.output;

    // No document left but images queued: depth 0, shown as 1.
    releaseHead(kLinkHypertext);
    term.take();
    showQueueStatus();
    EXPECT_NE(term.output.find("Current Depth: 1\n\rLinks at current depth: 2\n\r"
                               "Total links remaining:  2\n\r"),
              std::string::npos)
        << term.output;
}

TEST_F(LinkQueueTest, DuplicateSearchFindsTheFirstEqualUrlInQueueOrder)
{
    append(HypertextQueue, record("/x"));
    append(HypertextQueue, record("/d/"));
    append(HypertextQueue, record("/e"));
    append(HypertextQueue, record("/e/"));  // both forms queued: the first one counts
    append(HypertextQueue, record("/y"));

    struct Case {
        const char* url;
        const char* found;  // OldPath of the duplicate, or null
    };
    // One trailing slash more or less is ignored, so "/d//" meets "/d/". Everything else compares
    // exactly, letter case in the host included.
    const Case cases[] = {
        {"http://h.test/x", "/x"},   {"http://h.test/x/", "/x"},  {"http://h.test/d", "/d/"},
        {"http://h.test/d/", "/d/"}, {"http://h.test/d//", "/d/"}, {"http://h.test/e/", "/e"},
        {"http://h.test/X", nullptr}, {"http://h.test/xy", nullptr}, {"http://H.test/x", nullptr},
    };
    for (const Case& c : cases) {
        const UrlRecord* found = HypertextQueue.findDuplicate(c.url);
        if (c.found) {
            ASSERT_NE(found, nullptr) << c.url;
            EXPECT_EQ(found->OldPath.str(), c.found) << c.url;
        } else {
            EXPECT_EQ(found, nullptr) << c.url;
        }
    }

    // Released records leave the index with the queue.
    releaseHead(kLinkHypertext);
    EXPECT_EQ(HypertextQueue.findDuplicate("http://h.test/x"), nullptr);
}

TEST_F(LinkQueueTest, EveryQueuedRecordStaysFoundAsTheIndexGrowsAndEmpties)
{
    // Enough records to grow the index several times, on two ports, so that
    // probe runs cross and releases shift slots back.
    constexpr int kRecords = 300;
    for (int i = 0; i < kRecords; ++i) {
        UrlRecordPtr r = record("/p" + std::to_string(i));
        // The port goes in before the append because it is part of the URL the record is indexed
        // under.
        if (i % 3 == 0) setUrlField(r->Port, 8080);
        append(ImageQueue, std::move(r));
    }
    const auto urlOf = [](int i) {
        return std::string(i % 3 == 0 ? "http://h.test:8080" : "http://h.test") + "/p" + std::to_string(i);
    };
    // The last round, at 300, runs on an empty queue and expects no URL to be found; front() is
    // therefore read only below that.
    for (int released = 0; released <= kRecords; released += 50) {
        SCOPED_TRACE(released);
        // A queued record's URL reads as when it was queued.
        if (released < kRecords) {
            EXPECT_EQ(ImageQueue.front()->url(), urlOf(released));
        }
        for (int i = 0; i < kRecords; ++i) {
            const UrlRecord* found = ImageQueue.findDuplicate(urlOf(i));
            if (i < released) {
                EXPECT_EQ(found, nullptr) << i;
            } else {
                // ASSERT leaves the test on null, which the next line would dereference.
                ASSERT_NE(found, nullptr) << i;
                EXPECT_EQ(found->OldPath.str(), "/p" + std::to_string(i));
            }
        }
        for (int k = 0; k < 50 && !ImageQueue.empty(); ++k) releaseHead(kLinkImage);
    }
    EXPECT_EQ(ImageQueue.size(), 0u);
}

TEST_F(LinkQueueTest, ChangingAQueuedPathMovesItInTheIndex)
{
    append(HypertextQueue, record("/a"));
    append(HypertextQueue, record("/b/"));
    UrlRecord& a = *HypertextQueue.front();

    // The path is part of the index key, so it is changed through the queue rather than by writing
    // to OldPath.
    HypertextQueue.changeOldPath(a, "/b");  // now equal to the later /b/
    EXPECT_EQ(a.OldPath.str(), "/b");
    EXPECT_EQ(HypertextQueue.findDuplicate("http://h.test/a"), nullptr);
    // Queue order outweighs the exact spelling: "/b/" is queued too, but the renamed record stands
    // before it.
    EXPECT_EQ(HypertextQueue.findDuplicate("http://h.test/b/"), &a);  // still first in queue order

}

TEST_F(LinkQueueTest, ADirectoryRetryRenamesTheRecordAndItsIndexEntry)
{
    append(HypertextQueue, record("/d"));
    UrlRecord& d = *HypertextQueue.front();
    d.NewPath = "/h.test/d";
    // Copied first, since the retry changes NewFile in place: "h.test/d" becomes
    // "h.test/d/index.html".
    const std::string file = d.NewFile.str();

    HypertextQueue.retryAsDirectory(d, "index.html");
    EXPECT_EQ(d.OldPath.str(), "/d/");
    EXPECT_EQ(d.NewFile.str(), file + "/index.html");
    EXPECT_EQ(d.NewPath.str(), "/h.test/d/index.html");
    // "/d" and "/d/" count as one URL, so both find it; "/d/x" is another.
    EXPECT_EQ(HypertextQueue.findDuplicate("http://h.test/d/"), &d);
    EXPECT_EQ(HypertextQueue.findDuplicate("http://h.test/d"), &d);
    EXPECT_EQ(HypertextQueue.findDuplicate("http://h.test/d/x"), nullptr);
}

}  // namespace
