/*
 * Frames INI settings files and runs load and save operations on a file or registry store. A
 * file's header is a section named by kFrame holding "Content" and "Version". OpenSettingsFile
 * validates that header before handing out the store, and CreateSettingsFile writes it in replace
 * mode. RunSettingsLoad and RunSettingsSave build the store for the chosen medium and call the
 * operation on it, turning every exception into csLoadFailed or csSaveFailed. Only a successful
 * save reaches Close.
 */
#include "settings/settings_file.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>

#include "core/command_receptor.h"
#include "core/text_util.h"
#include "os/atomic_file.h"
#include "settings/ini_file_perm.h"
#include "settings/registry_perm.h"

namespace {

const char kFrame[] = "Quillwave Settings";

}  // namespace

std::unique_ptr<TIniFilePerm> OpenSettingsFile(const std::string& fileName, const std::string& content) {
    if (!FileExists(fileName))
        return nullptr;
    // A pipe, a device or a huge file: refused before anything waits on it or reads it all.
    if (const std::string problem = SettingsFileProblem(fileName); !problem.empty()) {
        // program_invocation_short_name is the glibc name of the running program, used as the
        // message prefix.
        std::fprintf(stderr, "%s: %s\n", program_invocation_short_name, problem.c_str());
        return nullptr;
    }
    try {
        auto perm = std::make_unique<TIniFilePerm>(fileName, "");
        // The header is read inside its own section, and Ascend returns the store to the top level
        // before the caller uses it.
        perm->Descend(kFrame);
        const int32_t version = perm->ReadInteger("Version", -1);
        const std::string found = perm->ReadString("Content", "");
        perm->Ascend();
        // Example: a Version of 2, a missing Version (-1) or different content text rejects the
        // file, while "Filters" and "filters" match.
        if (version < 0 || version > 1 || LowerText(found) != LowerText(content))
            return nullptr;
        return perm;
    } catch (...) {
        return nullptr;
    }
}

std::unique_ptr<TIniFilePerm> CreateSettingsFile(const std::string& fileName, const std::string& content) {
    auto perm = std::make_unique<TIniFilePerm>(fileName, "", TIniFilePerm::Mode::kReplace);
    perm->Descend(kFrame);
    perm->WriteString("Content", content);
    perm->WriteInteger("Version", 1);
    perm->Ascend();
    return perm;
}

int RunSettingsLoad(TSettingsMedium medium, const std::string& location, const std::string& content,
                    const std::function<bool(TPerm&)>& op) {
    try {
        std::unique_ptr<TPerm> perm;
        if (medium == TSettingsMedium::kFile) {
            perm = OpenSettingsFile(location, content);
        } else {
            // This branch never yields null; a failing constructor throws and is caught below.
            perm = std::make_unique<TRegistryPerm>(location);
        }
        if (!perm)
            return csLoadFailed;
        return op(*perm) ? csOk : csLoadFailed;
    } catch (...) {
        return csLoadFailed;
    }
}

int RunSettingsSave(TSettingsMedium medium, const std::string& location, const std::string& content,
                    const std::function<bool(TPerm&)>& op, std::string* reason) {
    // The system's reason is that of the call that failed last.
    errno = 0;
    try {
        std::unique_ptr<TPerm> perm;
        if (medium == TSettingsMedium::kFile) {
            perm = CreateSettingsFile(location, content);
        } else {
            perm = std::make_unique<TRegistryPerm>(location);
        }
        // When op returns false or anything throws, Close is never called, so the changes are not
        // committed.
        if (op(*perm)) {
            perm->Close();
            return csOk;
        }
    } catch (...) {
    }
    // errno is captured before the message is built, because the string work could change it.
    const int err = errno;
    if (reason != nullptr) {
        *reason = medium == TSettingsMedium::kFile
                      ? "Could not save the settings to \"" + location + "\""
                      : "Could not save the settings in the registry under \"" + location + "\"";
        *reason += err != 0 ? std::string(": ") + std::strerror(err) + "." : ".";
    }
    return csSaveFailed;
}
