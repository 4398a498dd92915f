// The frame of settings files ("Quillwave Settings" with "Content" and "Version") and the
// load and save runs shared by the converter registry and the filter slots.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "settings/perm.h"

class TIniFilePerm;

// The file's store when it exists and its header names content (ignoring case) with a version
// of 0 or 1; nullptr otherwise.
std::unique_ptr<TIniFilePerm> OpenSettingsFile(const std::string& fileName, const std::string& content);
// A store that replaces the file when it is closed, with the header already written.
std::unique_ptr<TIniFilePerm> CreateSettingsFile(const std::string& fileName, const std::string& content);

enum class TSettingsMedium { kFile, kRegistry };

// Runs op on a store of the medium, catching every failure: csOk, or csLoadFailed.
int RunSettingsLoad(TSettingsMedium medium, const std::string& location, const std::string& content,
                    const std::function<bool(TPerm&)>& op);
// The same for saving: csOk or csSaveFailed, with the reason as a sentence in *reason when given. A
// file is replaced only when everything succeeded.
int RunSettingsSave(TSettingsMedium medium, const std::string& location, const std::string& content,
                    const std::function<bool(TPerm&)>& op, std::string* reason = nullptr);
