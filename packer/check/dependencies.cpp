/* ******************************************************************
 * dependencies.cpp — the DLLs the packed DLLs need, found or named.
 ****************************************************************** */
#include "packer/check/dependencies.h"

#include <algorithm>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <unordered_set>

#include "packer/check/dll_check.h"
#include "packer/check/system_dlls.h"
#include "packer/payload/names.h"
#include "packer/platform/file_status.h"
#include "packer/support/error.h"
#include "packer/support/utf.h"

namespace {

/* The status of what `path` leads to; false when there is nothing. */
bool status_if_any(const std::string& path, FileStatus* status)
{
    try {
        *status = file_status(path, path);
        return true;
    } catch (const PackError&) {
        return false;
    }
}

std::string lower_ascii(std::string text)
{
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') c = (char)(c - 'A' + 'a');
    }
    return text;
}

/* Whether the entry name's file name ends in ".dll", in any case, after
 * at least one more unit. */
bool ends_with_dll(const std::u16string& name)
{
    static const char16_t suffix[] = u".dll";
    if (name.size() <= 4 || name[name.size() - 5] == u'\\') return false;
    for (size_t i = 0; i < 4; i++) {
        char16_t unit = name[name.size() - 4 + i];
        if (unit >= u'A' && unit <= u'Z') unit = (char16_t)(unit - u'A' + u'a');
        if (unit != suffix[i]) return false;
    }
    return true;
}

/* A packed DLL whose imports are to be met. */
struct Importer {
    std::string shown;                /* for the message */
    std::string folder;               /* lower-case entry folder, "" at the top */
    std::vector<std::string> imports;
};

/* An entry name split into its lower-case folder and file name. */
void split_entry_name(const std::u16string& name, std::string* folder, std::string* file)
{
    std::string text = lower_ascii(utf16_to_utf8(name));
    size_t slash = text.find_last_of('\\');
    *folder = slash == std::string::npos ? "" : text.substr(0, slash);
    *file = slash == std::string::npos ? text : text.substr(slash + 1);
}

/* The advice after the missing names: `shipped` may be added with
 * --dll-path or accepted, `editions` (on some Windows editions only) are
 * accepted where the target machines have them. */
std::string missing_advice(const std::vector<std::string>& shipped, const std::vector<std::string>& editions)
{
    auto joined = [](const std::vector<std::string>& names) {
        std::string text;
        for (size_t i = 0; i < names.size(); i++) text += (i ? ", " : "") + names[i];
        return text;
    };
    const char* them = shipped.size() + editions.size() == 1 ? "it" : "them";
    if (editions.empty()) {
        return std::string("; add ") + them + " with --dll-path DIR, or accept " + them + " with --allow-missing NAME";
    }
    if (shipped.empty()) {
        return std::string("; accept ") + them + " with --allow-missing NAME where the target machines have " + them;
    }
    const char* shipped_them = shipped.size() == 1 ? "it" : "them";
    const char* editions_them = editions.size() == 1 ? "it" : "them";
    return "; add " + joined(shipped) + " with --dll-path DIR, or accept " + shipped_them +
           " with --allow-missing NAME; accept " + joined(editions) +
           " with --allow-missing NAME where the target machines have " + editions_them;
}

class Resolver {
public:
    Resolver(const std::vector<Entry>& entries, const DependencySearch& search) : entries_(entries), search_(search)
    {
        for (const std::string& name : search.allow_missing) allowed_.insert(lower_ascii(name));
    }

    void resolve(std::vector<Importer> pending)
    {
        while (!pending.empty()) {
            Importer importer = std::move(pending.back());
            pending.pop_back();
            for (const std::string& name : importer.imports) {
                std::optional<Importer> found = meet(importer, name);
                if (found) pending.push_back(std::move(*found));
            }
        }
    }

    std::vector<Entry> collected() const { return collected_; }

    /* Throws the one line naming what is missing, when anything is: each
     * name with the DLLs that need it and, for a redistributable or an
     * edition's DLL, what it is; then the advice, which differs for DLLs
     * that only some Windows editions have (accept them) and the others
     * (ship them, or accept them). */
    void report_missing() const
    {
        if (missing_.empty()) return;
        std::string line = missing_.size() == 1 ? "a DLL is missing: " : "DLLs are missing: ";
        std::vector<std::string> shipped, editions;
        bool first = true;
        for (const auto& [name, needers] : missing_) {
            line += first ? "" : "; ";
            first = false;
            line += name + " (needed by ";
            for (size_t i = 0; i < needers.size(); i++) line += (i ? ", " : "") + needers[i];
            DllVerdict kind = classify_dll(name);
            if (kind.origin == DllOrigin::REDISTRIBUTABLE) line += std::string("; ") + kind.family + ", not part of Windows";
            if (kind.origin == DllOrigin::SOME_EDITIONS) line += "; on some Windows editions only";
            line += ")";
            (kind.origin == DllOrigin::SOME_EDITIONS ? editions : shipped).push_back(name);
        }
        throw PackError(line + missing_advice(shipped, editions));
    }

private:
    /* Sorts `name` (imported by `importer`); returns a DLL collected for
     * it, whose imports must be met in turn. */
    std::optional<Importer> meet(const Importer& importer, const std::string& name)
    {
        std::string lower = lower_ascii(name);
        if (is_system_dll(name) || allowed_.count(lower) || packed().count("\\" + lower) ||
            packed().count(importer.folder + "\\" + lower)) {
            return std::nullopt;
        }
        std::optional<Importer> found = find_in_dll_path(name);
        if (found) {
            packed().insert("\\" + lower);
            return found;
        }
        std::vector<std::string>& needers = missing_[name];
        if (std::find(needers.begin(), needers.end(), importer.shown) == needers.end()) {
            needers.push_back(importer.shown);
        }
        return std::nullopt;
    }

    /* The first PE32+ x86-64 DLL called `name` (in any case) in the
     * --dll-path folders, added to the collected entries. */
    std::optional<Importer> find_in_dll_path(const std::string& name)
    {
        std::string lower = lower_ascii(name);
        for (const std::string& folder : search_.dll_path) {
            std::error_code error;
            for (const auto& member : std::filesystem::directory_iterator(std::filesystem::u8path(folder), error)) {
                std::string file = member.path().filename().u8string();
                if (lower_ascii(file) != lower) continue;
                std::string path = member.path().u8string();
                FileStatus info;
                if (!status_if_any(path, &info) || info.kind != FILE_KIND_REGULAR) continue;
                DllReport report = examine_dll_file(path, false);
                if (!report.problem.empty()) continue;
                collected_.push_back(collected_entry(file, path, info.size));
                return Importer{file, "", report.imports};
            }
        }
        return std::nullopt;
    }

    static Entry collected_entry(const std::string& file, const std::string& path, uint64_t size)
    {
        Entry entry{std::u16string(), path, path, size};
        const char* problem = component_problem(file);
        if (problem != nullptr) throw PackError(quoted(path) + " " + problem);
        if (!append_component(entry.name, file)) throw PackError(quoted(path) + " has a name that is not valid UTF-8");
        return entry;
    }

    /* The packed names, made at the first name that is no system DLL
     * and not allowed to be missing: an application that imports only
     * system DLLs needs none, whatever the number of its files. */
    std::unordered_set<std::string>& packed()
    {
        if (!packed_made_) {
            packed_.reserve(entries_.size());
            for (const Entry& entry : entries_) {
                std::string key = lower_ascii(utf16_to_utf8(entry.name));
                packed_.insert(key.find('\\') == std::string::npos ? "\\" + key : std::move(key));
            }
            packed_made_ = true;
        }
        return packed_;
    }

    const std::vector<Entry>& entries_;
    const DependencySearch& search_;
    std::unordered_set<std::string> packed_; /* "folder\file", lower case; "\file" at the top */
    bool packed_made_ = false;
    std::set<std::string> allowed_;
    std::vector<Entry> collected_;
    std::map<std::string, std::vector<std::string>> missing_;
};

/* The packed DLLs below --data that a 64-bit process could load. */
void add_data_importers(const std::vector<Entry>& entries, std::vector<Importer>& importers)
{
    for (size_t i = 1; i < entries.size(); i++) {
        if (!ends_with_dll(entries[i].name)) continue;
        std::string folder, file;
        split_entry_name(entries[i].name, &folder, &file);
        DllReport report = examine_dll_file(entries[i].path, false);
        if (report.problem.empty()) importers.push_back(Importer{entries[i].shown, folder, report.imports});
    }
}

}  // namespace

std::vector<Entry> collect_dependencies(const std::vector<Entry>& entries,
                                        const std::vector<std::string>& application_imports,
                                        const DependencySearch& search)
{
    for (const std::string& folder : search.dll_path) {
        FileStatus info;
        if (!status_if_any(folder, &info) || info.kind != FILE_KIND_FOLDER) {
            throw PackError("--dll-path " + quoted(folder) + " is not a folder");
        }
    }
    std::vector<Importer> importers{Importer{entries[0].shown, "", application_imports}};
    add_data_importers(entries, importers);
    Resolver resolver(entries, search);
    resolver.resolve(std::move(importers));
    resolver.report_missing();
    return resolver.collected();
}
