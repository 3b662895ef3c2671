#pragma once
// Relative file names that come from a plan or a model are joined to a project directory only when the
// result stays inside it: "../x", an absolute name or a symbolic link leading out is refused.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pipeline::modules::build {

// Why a file name from a model's answer cannot be a project file's name, judged on the bytes the kernel
// would get: a NUL (the kernel cuts the name at it, so "a/..<NUL>/x" climbs out), any other control byte, a
// backslash (a Windows separator, so "a\..\x" means a climb) or text that is not UTF-8; then as Unicode
// text: no control, format or separator character (a C1 control, a right-to-left override, a zero-width
// character, a byte order mark, a line separator, a space other than the plain one). Empty when sound.
std::string model_path_fault(std::string_view relative);
// `relative` as it may be shown in an error or a log line: control bytes as \xNN, the characters
// model_path_fault refuses as U+XXXX, text that is not UTF-8 replaced.
std::string shown_model_path(std::string_view relative);
// The refusals of the files one answer names (as given, in its order, a name given twice listed twice),
// each with its true reason: a name model_path_fault refuses, an empty, absolute or home-folder name, a
// climb out of the project, a file in its .git, the runner's own files (.pipeline_*), a link on the way
// that leads out, a name equal to an existing file's or folder's after Unicode normalisation (NFC), a file
// the answer names twice. Empty when every name may be written; an answer with a refusal writes nothing.
std::vector<std::string> answer_name_refusals(const std::filesystem::path& project,
                                              const std::vector<std::string>& names);
// The refusal of one name by the rules above that judge a name alone; empty when it may be written.
std::string model_name_refusal(const std::filesystem::path& project, const std::string& name);
// project / file when it resolves inside project and has no fault by model_path_fault; nothing otherwise.
std::optional<std::filesystem::path> inside_project(const std::filesystem::path& project, const std::string& file);

// The note a stage records for a refused name: "Path outside project: {file}".
std::string outside_project_note(const std::string& file);

// Python finds a package folder before a module of the same name: a written `backend/app/models.py` is
// never imported while the scaffold's `backend/app/models/` package stands beside it. Before such a module
// is written, a package that is only the scaffold's placeholder (nothing but empty `__init__.py` files and
// caches) is removed; a package with code of its own is left and the answer is the reason the module is
// refused. Empty when the module may be written (no package beside it, or the placeholder was removed).
// Throws nothing; a removal that fails is a refusal too.
std::string clear_shadowing_package(const std::filesystem::path& project, const std::string& file);

}  // namespace pipeline::modules::build
