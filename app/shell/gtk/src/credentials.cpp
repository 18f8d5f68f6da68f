// The credential store: one libsecret item per (service, user) in the default collection. A locked, absent or
// unreachable keyring reads as no secret; storing and deleting report the keyring's own text. A session without a
// message bus has no keyring: nothing starts a bus for it.
#include <libsecret/secret.h>

#include "gtk_internal.hpp"
#include "hy/core/system.hpp"

namespace hy::shell::gtk {

namespace {

const SecretSchema* schema() {
    static const SecretSchema kSchema = {
        "com.vantorgames.halcyra.launcher.Credential",
        SECRET_SCHEMA_NONE,
        {
            {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {"user", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
        },
        0,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
    };
    return &kSchema;
}

constexpr const char* kNoBus = "There is no session bus, so the keyring cannot be reached.";

std::string take_error(GError* error, std::string_view fallback) {
    std::string text = error ? error->message : std::string(fallback);
    if (error) g_error_free(error);
    return text;
}

class SecretEntry final : public CredentialEntry {
public:
    SecretEntry(std::string service, std::string user) : service_(std::move(service)), user_(std::move(user)) {}

    std::expected<std::optional<std::string>, std::string> get() override {
        if (!hy::core::session_bus_present()) return std::optional<std::string>{};
        GError* error = nullptr;
        gchar* secret = secret_password_lookup_sync(schema(), nullptr, &error, "service", service_.c_str(), "user",
                                                    user_.c_str(), nullptr);
        if (error) g_error_free(error);
        if (secret == nullptr) return std::optional<std::string>{};
        std::optional<std::string> value{secret};
        secret_password_free(secret);  // wipes the copy
        return value;
    }

    std::expected<void, std::string> set(std::string_view secret) override {
        if (!hy::core::session_bus_present()) return std::unexpected(std::string(kNoBus));
        GError* error = nullptr;
        const std::string label = service_ + " (" + user_ + ")";
        const std::string value(secret);
        const bool stored =
            secret_password_store_sync(schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), value.c_str(), nullptr,
                                       &error, "service", service_.c_str(), "user", user_.c_str(), nullptr);
        if (!stored) return std::unexpected(take_error(error, "The keyring did not store the secret."));
        return {};
    }

    std::expected<void, std::string> remove() override {
        if (!hy::core::session_bus_present()) return std::unexpected(std::string(kNoBus));
        GError* error = nullptr;
        const bool removed = secret_password_clear_sync(schema(), nullptr, &error, "service", service_.c_str(), "user",
                                                        user_.c_str(), nullptr);
        if (error) return std::unexpected(take_error(error, ""));
        if (!removed) return std::unexpected(std::string("No such secret."));
        return {};
    }

private:
    std::string service_;
    std::string user_;
};

}  // namespace

void warm_credential_store() {
    if (!hy::core::session_bus_present()) return;
    // Asked without waiting: GDBus's own thread connects to the bus and the bus starts the keyring while GTK and
    // the web view start, so the first lookup finds both ready.
    secret_service_get(
        SECRET_SERVICE_OPEN_SESSION, nullptr,
        [](GObject*, GAsyncResult* result, gpointer) {
            GError* error = nullptr;
            if (SecretService* service = secret_service_get_finish(result, &error)) g_object_unref(service);
            if (error) g_error_free(error);
        },
        nullptr);
}

std::unique_ptr<CredentialEntry> secret_entry(std::string service, std::string user) {
    return std::make_unique<SecretEntry>(std::move(service), std::move(user));
}

}  // namespace hy::shell::gtk
