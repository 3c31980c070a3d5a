/*
 * Encrypts and authenticates small byte strings so that they open again only under the same key
 * file, user id and machine id. Both public entry points first build a scope from the running
 * system and pass it to the sealing or opening function, which can also be called with a scope of
 * the caller's own. Sealing may create the master key on first use, while opening needs one that
 * exists. Both ways meet in one cipher routine, so key, nonce and associated data are handled
 * alike in both directions. Failures come back as results with one common message prefix.
 */
#include "platform/linux/user_data_protection.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

#include "platform/data_protection.h"
#include "platform/file_io.h"
#include "platform/known_folders.h"

namespace skd::platform {
namespace {

// These three sizes fix the stored layout as well as the cipher's parameters, so changing one
// makes data sealed earlier unreadable.
constexpr std::size_t kKeySize = 32;
constexpr std::size_t kNonceSize = 12;
constexpr std::size_t kTagSize = 16;
constexpr unsigned char kVersion = 0x01;
constexpr const char* kKeyFolderName = "skelvardune-data-protection";
constexpr const char* kKeyFileName = "master.key";
constexpr const char* kMachineIdFiles[] = {"/etc/machine-id", "/var/lib/dbus/machine-id"};

using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

Failure protection_failure(const std::string& why) { return Failure{"Data protection failed: " + why}; }

const unsigned char* bytes_of(std::string_view s) { return reinterpret_cast<const unsigned char*>(s.data()); }
unsigned char* bytes_of(std::string& s) { return reinterpret_cast<unsigned char*>(s.data()); }

// The bytes must come out identical at sealing and opening; any change to this text locks out
// everything sealed before. The zero bytes keep the fields apart and are appended as single
// characters because a string literal would end at the first one. User 1000 on machine abc gives
// the label, a zero byte, "user=1000", a zero byte, "machine=abc".
std::string associated_data(const ProtectionScope& scope) {
    std::string aad = "skelvardune data protection v1";
    aad += '\0';
    aad += "user=" + scope.user_id;
    aad += '\0';
    aad += "machine=" + scope.machine_id;
    return aad;
}

// "abc\r\n" becomes "abc"; text of line ends and spaces alone becomes empty, which the caller
// takes as no id.
std::string trimmed_line(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' '))
        text.pop_back();
    return text;
}

// The master key; nothing when there is no key file yet.
Result<std::optional<std::string>> read_key_file(const std::filesystem::path& file) {
    auto contents = read_data_file(file, kKeySize);
    if (!contents)
        return protection_failure("cannot read the user key file " + file.string() + ": " + contents.error());
    // A wrong size is an error, not a missing key, so load_or_create_key stops here instead of
    // going on to create one. The cipher is given no key length and reads 32 bytes regardless.
    if (contents.value() && contents.value()->size() != kKeySize)
        return protection_failure("the user key file " + file.string() + " is damaged");
    return std::move(contents.value());
}

Result<std::string> existing_key(const std::filesystem::path& file) {
    auto key = read_key_file(file);
    if (!key) return Failure{key.error()};
    if (!key.value()) return protection_failure("no user key file " + file.string());
    return std::move(*key.value());
}

// A fresh key is written to a private temporary file and linked under the final
// name, so a concurrent creator or a crash never leaves a short key file, and an
// existing key (which earlier sealed data depends on) is never replaced.
Result<std::monostate> create_key_file(const std::filesystem::path& file) {
    const auto folder = file.parent_path();
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec) return protection_failure("cannot create " + folder.string() + ": " + os_error_text(ec.value()));
    ::chmod(folder.c_str(), 0700);

    std::string key(kKeySize, '\0');
    if (RAND_bytes(bytes_of(key), static_cast<int>(key.size())) != 1)
        return protection_failure("no random bytes");
    // The temporary file sits in the key's own folder because a hard link cannot cross file
    // systems, and the process id keeps concurrent processes from sharing a name.
    const auto temp = folder / (file.filename().string() + ".new-" + std::to_string(::getpid()));
    ::unlink(temp.c_str());
    auto written = write_file_atomically(temp, key, 0600);
    if (!written) return protection_failure("cannot write " + temp.string() + ": " + written.error());
    // Unlike a rename, link fails with EEXIST when the name is taken. That counts as success: the
    // other creator's key stands and this one is dropped. The error is saved before unlink can
    // overwrite errno.
    int error = ::link(temp.c_str(), file.c_str()) == 0 ? 0 : errno;
    ::unlink(temp.c_str());
    if (error != 0 && error != EEXIST)
        return protection_failure("cannot create " + file.string() + ": " + os_error_text(error));
    return std::monostate{};
}

Result<std::string> load_or_create_key(const std::filesystem::path& file) {
    auto key = read_key_file(file);
    if (!key) return Failure{key.error()};
    if (key.value()) return std::move(*key.value());
    if (auto created = create_key_file(file); !created) return Failure{created.error()};
    // Read back from the file, since another process may have won the race and its key is then the
    // valid one.
    return existing_key(file);
}

// One AES-256-GCM pass over `in` into `out`. Sealing fills `tag`; opening
// checks it and fails for any other key, nonce, associated data or bytes.
bool run_gcm(bool seal, std::string_view key, std::string_view nonce, const std::string& aad,
             std::string_view in, std::string& out, std::string& tag) {
    CipherContext ctx(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
    // GCM output is exactly as long as its input, with no padding.
    out.assign(in.size(), '\0');
    const int direction = seal ? 1 : 0;
    int length = 0;
    int final_length = 0;
    // The order matters: cipher, nonce length, key and nonce, associated data (null output), then
    // the data. When opening, the expected tag must be set before the final call, which checks it;
    // when sealing, the tag exists only after that call. On false, `out` may hold unverified
    // plaintext and must not be used.
    return ctx &&
           EVP_CipherInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr, direction) == 1 &&
           EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(kNonceSize), nullptr) ==
               1 &&
           EVP_CipherInit_ex(ctx.get(), nullptr, nullptr, bytes_of(key), bytes_of(nonce), direction) == 1 &&
           EVP_CipherUpdate(ctx.get(), nullptr, &length, bytes_of(aad), static_cast<int>(aad.size())) == 1 &&
           EVP_CipherUpdate(ctx.get(), bytes_of(out), &length, bytes_of(in), static_cast<int>(in.size())) ==
               1 &&
           (seal || EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(kTagSize),
                                        tag.data()) == 1) &&
           EVP_CipherFinal_ex(ctx.get(), bytes_of(out) + length, &final_length) == 1 &&
           (!seal || EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(kTagSize),
                                         tag.data()) == 1);
}

}  // namespace

Result<ProtectionScope> current_protection_scope() {
    auto data = app_data_folder();
    if (!data) return protection_failure("the user's data folder is unknown");
    ProtectionScope scope;
    scope.key_file = *data / kKeyFolderName / kKeyFileName;
    scope.user_id = std::to_string(::getuid());
    for (const char* path : kMachineIdFiles) {
        auto contents = read_whole_file(path);
        if (contents && contents.value()) scope.machine_id = trimmed_line(*contents.value());
        if (!scope.machine_id.empty()) break;
    }
    // An empty id would seal data without tying it to a machine, so this fails instead.
    if (scope.machine_id.empty()) return protection_failure("the machine id (/etc/machine-id) is unknown");
    return scope;
}

Result<std::string> seal_in_scope(const ProtectionScope& scope, std::string_view plain) {
    auto key = load_or_create_key(scope.key_file);
    if (!key) return Failure{key.error()};
    // A new nonce for each sealing: repeating one under the same key breaks GCM. Sealing the same
    // text twice therefore gives different bytes.
    std::string nonce(kNonceSize, '\0');
    if (RAND_bytes(bytes_of(nonce), static_cast<int>(nonce.size())) != 1)
        return protection_failure("no random bytes");
    std::string cipher;
    std::string tag(kTagSize, '\0');
    if (!run_gcm(true, key.value(), nonce, associated_data(scope), plain, cipher, tag)) {
        return protection_failure("the cipher failed");
    }
    // The overhead is 29 bytes: 5 bytes of plaintext become 1 + 12 + 5 + 16 = 34.
    return std::string(1, static_cast<char>(kVersion)) + nonce + cipher + tag;
}

Result<std::string> open_in_scope(const ProtectionScope& scope, std::string_view sealed) {
    // The minimum of 29 bytes is a sealed empty string; it also keeps the length subtraction below
    // from wrapping around.
    if (sealed.size() < 1 + kNonceSize + kTagSize || static_cast<unsigned char>(sealed[0]) != kVersion) {
        return protection_failure("the data is not in the protected form");
    }
    auto key = existing_key(scope.key_file);
    if (!key) return Failure{key.error()};
    const std::string_view nonce = sealed.substr(1, kNonceSize);
    // For 34 sealed bytes this takes 34 - 1 - 12 - 16 = 5, starting at offset 13.
    const std::string_view cipher = sealed.substr(1 + kNonceSize, sealed.size() - 1 - kNonceSize - kTagSize);
    std::string tag(sealed.substr(sealed.size() - kTagSize));
    std::string plain;
    if (!run_gcm(false, key.value(), nonce, associated_data(scope), cipher, plain, tag)) {
        return protection_failure("the data was protected for another user or machine, or altered");
    }
    return plain;
}

Result<std::string> protect_for_user(std::string_view plain) {
    auto scope = current_protection_scope();
    if (!scope) return Failure{scope.error()};
    return seal_in_scope(scope.value(), plain);
}

Result<std::string> unprotect_for_user(std::string_view sealed) {
    auto scope = current_protection_scope();
    if (!scope) return Failure{scope.error()};
    return open_in_scope(scope.value(), sealed);
}

}  // namespace skd::platform
