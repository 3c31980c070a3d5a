#include "analysis/signatures.h"

#include <string_view>

#include "analysis/powershell.h"
#include "platform/known_folders.h"
#include "platform/private_file.h"
#include "util/log.h"
#include "util/strict_json.h"
#include "util/unicode.h"

namespace skd {
namespace {

constexpr const char* kScriptName = "skd_sigcheck.ps1";
constexpr std::string_view kScriptFolderPrefix = "skd_sigcheck.";
constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";

// Characters that PowerShell reads as a single quote inside a '...' string:
// the apostrophe and U+2018 to U+201B. Writing one twice stands for it once.
constexpr std::string_view kSingleQuotes[] = {"'", "\u2018", "\u2019", "\u201A", "\u201B"};

std::string quote_path(std::string_view path) {
    std::string out;
    out.reserve(path.size() + 8);
    std::size_t i = 0;
    while (i < path.size()) {
        std::string_view rest = path.substr(i);
        std::string_view quote;
        for (std::string_view q : kSingleQuotes) {
            if (rest.starts_with(q)) quote = q;
        }
        if (quote.empty()) {
            out += path[i++];
            continue;
        }
        out.append(quote).append(quote);
        i += quote.size();
    }
    return out;
}

// One block of eight lines per target; the signer is the certificate subject's
// O= value, else its CN= value, else empty. Every line ends with a bare LF.
// -LiteralPath: the positional -FilePath expands wildcards, so an executable
// named "svc[h].exe" would be reported with the signature of "svch.exe".
std::string build_script(const std::vector<SigTarget>& targets) {
    std::string s = "$r = @()\n";
    for (const SigTarget& t : targets) {
        s += "$sig = Get-AuthenticodeSignature -LiteralPath '" + quote_path(t.exe_path) + "'\n";
        s += "$signer = ''\n";
        s += "if ($sig.SignerCertificate) {\n";
        s += "$subj = $sig.SignerCertificate.Subject\n";
        s += "if ($subj -match 'O=([^,]+)') { $signer = $Matches[1].Trim() }\n";
        s += "elseif ($subj -match 'CN=([^,]+)') { $signer = $Matches[1].Trim() }\n";
        s += "}\n";
        s += "$r += [PSCustomObject]@{Pid=" + std::to_string(t.pid) +
             ";Valid=($sig.Status.ToString() -eq 'Valid');Signer=$signer}\n";
    }
    s += "@($r) | ConvertTo-Json -Compress\n";
    return s;
}

// {"Pid":4242,"Valid":true,"Signer":"Contoso Ltd"}
SigResult decode_result(const strict_json::Node& node) {
    strict_json::RecordView view(node, "SigResult");
    return SigResult{strict_json::as_u32(view.required("Pid")), strict_json::as_bool(view.required("Valid")),
                     strict_json::as_string(view.required("Signer"))};
}

std::vector<SigResult> decode_results(const strict_json::Node& root) {
    std::vector<SigResult> out;
    for (const auto& item : strict_json::as_array(root)) out.push_back(decode_result(item));
    return out;
}

// ConvertTo-Json prints an array, or a bare object when there is one result.
std::optional<std::vector<SigResult>> parse_output(const std::string& text) {
    if (auto many = strict_json::decode_document(text, decode_results)) return std::move(many.value());
    if (auto one = strict_json::decode_document(text, decode_result)) return std::vector{one.value()};
    return std::nullopt;
}

void warn(const std::string& text) { log::warn(log::target::kProcess, text); }

}  // namespace

std::vector<SigResult> check_signatures_powershell(const std::vector<SigTarget>& targets) {
    if (targets.empty()) return {};
    // A folder of this run's own in the temporary folder: a name shared by every
    // user could be claimed first by another one, and the check would not run.
    auto folder = platform::create_private_folder(platform::temp_folder(), kScriptFolderPrefix, nullptr);
    if (!folder) {
        warn("Failed to write signature check script");
        return {};
    }
    const std::filesystem::path script = *folder / kScriptName;
    // The BOM makes PowerShell read the file as UTF-8, so quotes stay quotes.
    std::string content = std::string(kUtf8Bom) + build_script(targets);
    if (!platform::write_private_file(script, content, nullptr)) {
        platform::remove_folder_quietly(*folder);
        warn("Failed to write signature check script");
        return {};
    }
    std::string start_error;
    auto output = run_powershell(
        {"-NoProfile", "-NonInteractive", "-ExecutionPolicy", "Bypass", "-File", script.string()},
        &start_error);
    platform::remove_file_quietly(script);
    platform::remove_folder_quietly(*folder);
    if (!output) {
        // A missing program is reported on its first start only.
        if (!start_error.empty()) warn("PowerShell signature check failed: " + start_error);
        return {};
    }
    const std::string text = repair_utf8(output->stdout_text);
    if (auto results = parse_output(text)) return std::move(*results);
    warn("Failed to parse signature results: " + text);
    return {};
}

}  // namespace skd
