// The libsecret credential store: against a real gnome-keyring in a D-Bus session of its own (run through
// with-keyring), without any keyring, where nothing reads as a secret and storing fails with a text, and in a
// desktop session without a bus, where nothing starts one.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "gtk_internal.hpp"

namespace hy::shell::gtk {
namespace {

// What an entry reads: the secret, none, or "error: …".
std::string read(CredentialEntry& entry) {
    auto value = entry.get();
    if (!value) return "error: " + value.error();
    return value->value_or("<none>");
}

TEST(CredentialStoreTest, StoresReadsReplacesAndDeletesOneEntry) {
    auto session = secret_entry("Halcyra Launcher", "discord-session");
    auto other = secret_entry("Halcyra Launcher", "someone-else");
    ASSERT_EQ(read(*session), "<none>");

    ASSERT_TRUE(session->set("token-1 é"));
    EXPECT_EQ(read(*session), "token-1 é");
    ASSERT_TRUE(session->set("token-2"));
    EXPECT_EQ(read(*session), "token-2");
    EXPECT_EQ(read(*other), "<none>");
    // A second handle on the same entry sees the same secret.
    EXPECT_EQ(read(*secret_entry("Halcyra Launcher", "discord-session")), "token-2");

    ASSERT_TRUE(session->remove());
    EXPECT_EQ(read(*session), "<none>");
    auto again = session->remove();
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error(), "No such secret.");
}

TEST(NoKeyringTest, NothingIsReadAndStoringFailsWithAText) {
    auto session = secret_entry("Halcyra Launcher", "discord-session");
    EXPECT_EQ(read(*session), "<none>");
    auto stored = session->set("token");
    ASSERT_FALSE(stored);
    EXPECT_FALSE(stored.error().empty());
}

// Run on a display (so GLib could start a bus through dbus-launch) with neither a bus address nor a bus in the
// runtime folder, and HY_DBUS_LAUNCH_RECORD naming the file that the stand-in dbus-launch first on PATH writes.
TEST(NoBusTest, NothingStartsABusForTheKeyring) {
    const char* record = std::getenv("HY_DBUS_LAUNCH_RECORD");
    ASSERT_NE(record, nullptr);
    auto session = secret_entry("Halcyra Launcher", "discord-session");
    EXPECT_EQ(read(*session), "<none>");
    auto stored = session->set("token");
    ASSERT_FALSE(stored);
    EXPECT_EQ(stored.error(), "There is no session bus, so the keyring cannot be reached.");
    EXPECT_FALSE(session->remove());
    warm_credential_store();
    EXPECT_FALSE(std::filesystem::exists(record)) << "dbus-launch was started";
}

}  // namespace
}  // namespace hy::shell::gtk
