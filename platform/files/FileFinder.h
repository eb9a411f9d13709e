#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace VL4 {

class PackageSet;

// Lists the files of one directory whose names match a regular expression (ECMAScript, matched
// against the whole name) or a file-name wildcard, either in the mounted package archives or on
// disk.
//
//   FileFinder finder;
//   for (bool found = finder.FindFirst("data/chr", ".*\\.png", set); found;
//        found = finder.FindNext())
//       Use(finder.GetCurrent());
class FileFinder {
public:
    FileFinder();
    ~FileFinder();
    FileFinder(const FileFinder&) = delete;
    FileFinder& operator=(const FileFinder&) = delete;

    // pattern null: every name matches. set null: the disk is searched; otherwise only the
    // set's directory listing, never the disk. False when the directory is unknown, the pattern
    // is refused by CompileFilePattern (too long, or not a valid regular expression), or nothing
    // matches.
    //
    // A package match is the directory as given, '/' unless it already ends with '\' or '/',
    // and the name. A disk match is the directory joined to the name with '\'; subdirectories
    // are skipped and the order is the file system's. Only names with a CP932 form that
    // leads back to the same file are listed, so every path handed out can be opened.
    bool FindFirst(const char* directory, const char* pattern, const PackageSet* set);
    // The same with a file-name wildcard ('*' any run of characters, '?' any one, everything
    // else itself, as MatchesWildcard has it) of any length.
    bool FindFirstWildcard(const char* directory, const char* wildcard, const PackageSet* set);
    bool FindNext();

    // The path found last.
    const std::string& GetCurrent() const { return m_current; }

private:
    bool Matches(const std::string& name) const;
    bool Start(const char* directory, const PackageSet* set);
    bool NextPackageMatch();
    bool NextDiskMatch();
    void Reset();

    std::string m_current;
    std::string m_base;
    std::string m_diskBase; // m_base as the disk spells it
    const PackageSet* m_packageSet = nullptr;
    std::vector<std::string>::const_iterator m_cursor;
    std::vector<std::string>::const_iterator m_end;
    std::shared_ptr<std::filesystem::directory_iterator> m_diskIterator;
    struct Pattern; // the compiled regular expression, or the wildcard
    std::unique_ptr<Pattern> m_pattern;
};

} // namespace VL4
