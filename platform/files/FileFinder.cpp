/*
 * Walks the files of one directory, in a package set or on disk, and stops at each name that fits
 * the pattern. FindFirst and FindFirstWildcard clear the old search, store the pattern and let
 * Start choose the source: a package set when one is given, else the disk. FindNext then steps
 * past the current match and resumes the same scan. Each match is left in m_current as the
 * directory joined to the name.
 */
#include "platform/files/FileFinder.h"

#include "platform/files/DiskPath.h"
#include "platform/files/FilePattern.h"
#include "platform/files/PackageSet.h"

#include <system_error>

namespace VL4 {

struct FileFinder::Pattern {
    std::optional<std::regex> regex; // else the wildcard
    std::string wildcard;
};

FileFinder::FileFinder() = default;
FileFinder::~FileFinder() = default;

void FileFinder::Reset() {
    m_current.clear();
    m_base.clear();
    m_diskBase.clear();
    m_packageSet = nullptr;
    m_cursor = m_end = {};
    m_diskIterator.reset();
    m_pattern.reset();
}

bool FileFinder::Matches(const std::string& name) const {
    if (!m_pattern) return true;
    if (!m_pattern->regex) return MatchesWildcard(m_pattern->wildcard, name);
    try {
        return std::regex_match(name, *m_pattern->regex);
    } catch (const std::regex_error&) {
        // A pattern too complex for this name matches nothing rather than ending the search.
        return false;
    }
}

bool FileFinder::FindFirst(const char* directory, const char* pattern, const PackageSet* set) {
    Reset();
    if (pattern != nullptr) {
        std::optional<std::regex> regex = CompileFilePattern(pattern);
        // The search has already been reset, so after a pattern that does not compile FindNext
        // also returns false.
        if (!regex) return false;
        m_pattern = std::make_unique<Pattern>(Pattern{std::move(regex), {}});
    }
    return Start(directory, set);
}

bool FileFinder::FindFirstWildcard(const char* directory, const char* wildcard,
                                   const PackageSet* set) {
    Reset();
    if (wildcard != nullptr) m_pattern = std::make_unique<Pattern>(Pattern{std::nullopt, wildcard});
    return Start(directory, set);
}

bool FileFinder::Start(const char* directory, const PackageSet* set) {
    if (directory == nullptr) return false;
    if (set != nullptr) {
        const std::vector<std::string>* names = set->FindDirectory(directory);
        if (names == nullptr) return false;
        m_packageSet = set;
        m_base = directory;
        if (m_base.empty() || (m_base.back() != '\\' && m_base.back() != '/')) m_base += '/';
        // The iterators point into the set's own list of names, so the set must outlive the search
        // and that list must not change during it.
        m_cursor = names->begin();
        m_end = names->end();
        return NextPackageMatch();
    }

    m_base = directory;
    std::error_code error;
    const std::filesystem::path diskDirectory(ToDiskPath(directory).Bytes());
    // A directory name that does not convert becomes the empty path and fails here. Refusing an
    // empty m_base also makes the back() call below valid.
    if (m_base.empty() || !std::filesystem::is_directory(diskDirectory, error)) return false;
    m_diskIterator = std::make_shared<std::filesystem::directory_iterator>(diskDirectory, error);
    if (error) {
        m_diskIterator.reset();
        return false;
    }
    if (m_base.back() != '\\' && m_base.back() != '/') m_base += '\\';
    // The same base in disk form, for comparing in NextDiskMatch: "data" gives m_base "data\" and
    // m_diskBase "data/".
    m_diskBase = ToDiskPath(m_base).Bytes();
    return NextDiskMatch();
}

bool FileFinder::FindNext() {
    if (m_packageSet != nullptr) {
        if (m_cursor == m_end) return false;
        // The cursor still stands on the last match; without this step the same name would be
        // found again.
        ++m_cursor;
        return NextPackageMatch();
    }
    if (m_diskIterator) {
        std::error_code error;
        m_diskIterator->increment(error);
        if (error) {
            m_diskIterator.reset();
            return false;
        }
        return NextDiskMatch();
    }
    return false;
}

bool FileFinder::NextPackageMatch() {
    for (; m_cursor != m_end; ++m_cursor) {
        if (Matches(*m_cursor)) {
            m_current = m_base + *m_cursor;
            return true;
        }
    }
    return false;
}

bool FileFinder::NextDiskMatch() {
    const std::filesystem::directory_iterator end;
    std::error_code error;
    for (auto& it = *m_diskIterator; it != end; it.increment(error)) {
        if (error) break;
        std::error_code typeError;
        // Subfolders are skipped. If the type cannot be read, is_directory returns false and the
        // entry stays a candidate.
        if (it->is_directory(typeError)) continue;
        const std::string diskName = it->path().filename().string();
        const std::string name = FromDiskPath(DiskPath(diskName));
        // A name the data cannot spell (no CP932 form, or one that leads to another name on
        // disk) would be handed out but never open: it is left out.
        if (ToDiskPath(m_base + name).Bytes() != m_diskBase + diskName) continue;
        if (Matches(name)) {
            m_current = m_base + name;
            return true;
        }
    }
    // Dropping the iterator marks the search as finished, so further FindNext calls return false.
    // m_current keeps the last match.
    m_diskIterator.reset();
    return false;
}

} // namespace VL4
