#pragma once
// The updater's error: a kind for callers that branch, and the text shown.
#include <expected>
#include <string>

namespace platform::updater {

struct UpdateError {
    enum class Kind {
        Settings,           // the configured settings were refused
        EmptyEndpoints,     // no endpoint configured
        Url,                // an address did not parse
        Http,               // the client could not be built, a request or transfer failed
        Json,               // a body was no JSON, or a document broke a rule
        ReleaseNotFound,    // no usable document from any endpoint
        TargetNotFound,     // no platform entry for this build
        DownloadStatus,     // the download answered outside 200..299
        Signature,          // base64, minisign format, key or verification
        InvalidFormat,      // the download is no known installer kind
        Archive,            // a damaged ZIP archive
        BinaryNotFound,     // a ZIP without an installer
        Io,                 // creating, writing or starting failed
        Callback,           // a caller's callback or hook raised an exception
    };
    Kind kind;
    std::string message;
};

template <class T = void>
using UpdateResult = std::expected<T, UpdateError>;

inline std::unexpected<UpdateError> update_fail(UpdateError::Kind kind, std::string message) {
    return std::unexpected(UpdateError{kind, std::move(message)});
}

// The error's text form.
std::string update_error_display(const UpdateError& error);

// An operating-system error as text: "No such file or directory (os error 2)".
std::string os_error_text(int error_number);

}  // namespace platform::updater
