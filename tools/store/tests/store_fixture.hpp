// A fresh store in a temporary folder per test, with builds made by hand: each file of a build is one plain
// piece, written where hy-pack would put it.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <map>
#include <string>

#include "hy/core/manifest.hpp"
#include "hy/core/posix_file_system.hpp"
#include "hy/core/records.hpp"
#include "hy/store/store.hpp"

namespace hy::store::test {

class StoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        root_ = fs::temp_directory_path() / ("hy-store-test-" + std::to_string(::getpid()) + "-" +
                                             ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(root_);
        auto opened = Store::open(root_, core::posix_file_system());
        ASSERT_TRUE(opened) << opened.error();
        store_.emplace(std::move(*opened));
    }
    void TearDown() override { fs::remove_all(root_); }

    const Store& store() const { return *store_; }
    const StoreLayout& layout() const { return store_->layout(); }

    // Stores a piece and answers its name.
    std::string put_piece(const std::string& bytes) {
        const std::string hash = core::sha256_hex(bytes);
        EXPECT_TRUE(write_file(layout().chunk(hash), bytes, core::posix_file_system()));
        return hash;
    }

    // Publishes a build of one file per piece text, optionally on a channel; answers its manifest text.
    std::string put_build(const std::string& id, const std::string& created_at, const std::vector<std::string>& files,
                          const std::string& channel = "") {
        core::Manifest m;
        m.format = 1;
        m.id = id;
        m.createdAt = created_at;
        m.exe = "f0";
        for (std::size_t i = 0; i < files.size(); ++i) {
            const std::string hash = put_piece(files[i]);
            m.files.push_back(
                {"f" + std::to_string(i), files[i].size(), hash, {{hash, files[i].size(), files[i].size()}}});
        }
        const json summary = {{"id", id},       {"version", "1"}, {"createdAt", created_at},
                              {"notes", ""},    {"exe", "f0"},    {"fileCount", files.size()},
                              {"totalSize", 0}, {"storedSize", 0}};
        const std::string text = core::manifest_to_json(m);
        auto published = store().publish_build(id, text, summary);
        EXPECT_TRUE(published) << published.error();
        if (!channel.empty()) {
            auto moved = store().set_channel_build(channel, id);
            EXPECT_TRUE(moved) << moved.error();
        }
        return text;
    }

    // Every file of the store with its bytes, but the lock files.
    std::map<std::string, std::string> snapshot() const {
        std::map<std::string, std::string> files;
        for (const auto& entry : fs::recursive_directory_iterator(root_)) {
            const std::string name = entry.path().lexically_relative(root_).generic_string();
            if (entry.is_regular_file() && !name.starts_with("."))
                files[name] = *read_file(entry.path(), core::posix_file_system());
        }
        return files;
    }

    fs::path root_;
    std::optional<Store> store_;
};

}  // namespace hy::store::test
