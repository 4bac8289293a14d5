// A file's bytes, mapped read-only (read into memory where it cannot be mapped: a pipe, an empty file).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace dataimport {

class MappedFile {
public:
    // EFOpenError "Cannot open file "<path>". <reason>" when it cannot be opened or read.
    explicit MappedFile(const std::string& path);
    ~MappedFile();
    MappedFile(const MappedFile&) = delete;
    MappedFile& operator=(const MappedFile&) = delete;

    std::string_view Bytes() const { return {data_, size_}; }
    // Gives back the pages of [from, to) (bytes already parsed) so that they no longer count against the
    // process while the table fills; the bytes stay readable.
    void Release(size_t from, size_t to) const;

private:
    const char* data_ = nullptr;
    size_t size_ = 0;
    bool mapped_ = false;
    std::string copy_;
};

} // namespace dataimport
