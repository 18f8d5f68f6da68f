// Publishing into the store: a build appears whole or not at all, a published build never changes, and the
// build list is ordered by time.
#include <fstream>

#include "store_fixture.hpp"

namespace hy::store::test {
namespace {

using Publish = StoreTest;

json summary_of(const std::string& id) { return {{"id", id}, {"createdAt", "2026-01-01T00:00:00Z"}}; }

TEST_F(Publish, ABuildAppearsWithBothFilesAndAnIdIsNeverReused) {
    const std::string manifest = put_build("b1", "2026-01-01T00:00:00Z", {"one"});
    EXPECT_EQ(*read_file(layout().build_manifest("b1")), manifest);
    EXPECT_EQ((*read_json_file(layout().build_summary("b1")))["id"], "b1");
    EXPECT_FALSE(fs::exists(layout().build_staging_dir("b1")));

    auto again = store().publish_build("b1", "{}", summary_of("b1"));
    ASSERT_FALSE(again);
    EXPECT_NE(again.error().find("a published build never changes"), std::string::npos) << again.error();
    EXPECT_EQ(*read_file(layout().build_manifest("b1")), manifest);
}

TEST_F(Publish, WhatCannotBeReadBackIsRefusedBeforeTheStoreChanges) {
    const auto before = snapshot();
    const std::pair<std::string, json> cases[] = {
        {"{\"notes\":\"\xFF\"}", summary_of("b1")},
        {"{}", {{"id", "b1"}, {"notes", "caf\xC3"}}},
    };
    for (const auto& [manifest, summary] : cases) {
        auto refused = store().publish_build("b1", manifest, summary);
        ASSERT_FALSE(refused);
        EXPECT_NE(refused.error().find("not valid UTF-8"), std::string::npos) << refused.error();
    }
    EXPECT_FALSE(store().publish_build("../b1", "{}", summary_of("b1")));
    EXPECT_EQ(snapshot(), before);
    EXPECT_EQ(fs::directory_iterator(layout().builds_dir()), fs::directory_iterator());
}

TEST_F(Publish, AnInterruptedPublishLeavesNoBuildAndDoesNotTakeTheId) {
    // What a publisher killed before its rename leaves: a staging folder with some of the files.
    fs::create_directories(layout().build_staging_dir("b1"));
    std::ofstream(layout().build_staging_dir("b1") / "manifest.json") << "{\"format\":1,";
    EXPECT_EQ(store().build_summaries()->size(), 0u);

    put_build("b1", "2026-01-01T00:00:00Z", {"one"});
    EXPECT_EQ(store().build_summaries()->size(), 1u);
    EXPECT_TRUE(core::manifest_from_json(*read_file(layout().build_manifest("b1"))));
}

TEST_F(Publish, BuildsAreListedNewestFirstByTime) {
    put_build("text-late", "2026-01-02T00:00:00+05:00", {"a"});  // 2026-01-01T19:00Z
    put_build("truly-late", "2026-01-01T20:00:00Z", {"b"});
    put_build("no-time", "last tuesday", {"c"});
    put_build("early", "2025-06-01T00:00:00Z", {"d"});
    const auto builds = store().build_summaries();
    ASSERT_TRUE(builds) << builds.error();
    std::vector<std::string> ids;
    for (const json& build : *builds) ids.push_back(build["id"]);
    EXPECT_EQ(ids, (std::vector<std::string>{"truly-late", "text-late", "early", "no-time"}));
}

}  // namespace
}  // namespace hy::store::test
