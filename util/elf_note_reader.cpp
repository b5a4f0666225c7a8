// ELF note lookup by pread: the ELF header, then the section (or program)
// header table, then each note area, each read only after its offset and size
// were checked against the file's size.
#include "util/elf_note_reader.h"

#include <elf.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <vector>

#include "util/unique_fd.h"

namespace trellis {
namespace {

// Larger tables or note areas than these are not what a package note sits in.
constexpr uint64_t MaxTableBytes = 4u << 20;
constexpr uint64_t MaxNoteAreaBytes = 1u << 20;

struct Elf32 {
    using Ehdr = Elf32_Ehdr;
    using Shdr = Elf32_Shdr;
    using Phdr = Elf32_Phdr;
    static constexpr unsigned char Class = ELFCLASS32;
};

struct Elf64 {
    using Ehdr = Elf64_Ehdr;
    using Shdr = Elf64_Shdr;
    using Phdr = Elf64_Phdr;
    static constexpr unsigned char Class = ELFCLASS64;
};

class FileReader {
public:
    FileReader(int fd, uint64_t size) : fd_(fd), size_(size) {}

    // Reads exactly `length` bytes at `offset`, which must lie in the file.
    bool read(uint64_t offset, uint64_t length, void* out) const {
        if (offset > size_ || length > size_ - offset) return false;
        auto* bytes = static_cast<char*>(out);
        while (length > 0) {
            const ssize_t got = ::pread(fd_, bytes, length, static_cast<off_t>(offset));
            if (got <= 0) return false;
            bytes += got;
            offset += static_cast<uint64_t>(got);
            length -= static_cast<uint64_t>(got);
        }
        return true;
    }

    bool readArea(uint64_t offset, uint64_t length, std::vector<char>& out) const {
        if (length > MaxNoteAreaBytes) return false;
        out.resize(length);
        return read(offset, length, out.data());
    }

private:
    int fd_;
    uint64_t size_;
};

uint64_t alignUp(uint64_t value, uint64_t alignment) {
    return (value + alignment - 1) / alignment * alignment;
}

// Walks the notes of one area; `alignment` is 4 or 8, as the area declares.
bool findNoteIn(const std::vector<char>& area, uint64_t alignment, const char* owner, uint32_t type,
                std::string& desc) {
    const uint64_t ownerSize = std::strlen(owner) + 1;
    uint64_t position = 0;
    while (area.size() - position >= sizeof(Elf64_Nhdr)) {
        Elf64_Nhdr header;  // the same three 32-bit words in both classes
        std::memcpy(&header, area.data() + position, sizeof header);
        const uint64_t nameAt = position + sizeof header;
        const uint64_t descAt = nameAt + alignUp(header.n_namesz, alignment);
        const uint64_t next = descAt + alignUp(header.n_descsz, alignment);
        if (descAt > area.size() || header.n_descsz > area.size() - descAt) return false;
        if (header.n_type == type && header.n_namesz == ownerSize &&
            std::memcmp(area.data() + nameAt, owner, ownerSize) == 0) {
            desc.assign(area.data() + descAt, header.n_descsz);
            return true;
        }
        if (next <= position || next > area.size()) return false;
        position = next;
    }
    return false;
}

uint64_t noteAlignment(uint64_t declared) { return declared == 8 ? 8 : 4; }

template <typename Elf>
bool findInSections(const FileReader& file, const typename Elf::Ehdr& ehdr, const char* owner,
                    uint32_t type, std::string& desc) {
    if (ehdr.e_shoff == 0 || ehdr.e_shnum == 0 || ehdr.e_shentsize < sizeof(typename Elf::Shdr))
        return false;
    const uint64_t tableBytes = static_cast<uint64_t>(ehdr.e_shnum) * ehdr.e_shentsize;
    if (tableBytes > MaxTableBytes) return false;
    std::vector<char> table(tableBytes);
    if (!file.read(ehdr.e_shoff, tableBytes, table.data())) return false;
    std::vector<char> area;
    for (uint64_t i = 0; i < ehdr.e_shnum; ++i) {
        typename Elf::Shdr shdr;
        std::memcpy(&shdr, table.data() + i * ehdr.e_shentsize, sizeof shdr);
        if (shdr.sh_type != SHT_NOTE) continue;
        if (file.readArea(shdr.sh_offset, shdr.sh_size, area) &&
            findNoteIn(area, noteAlignment(shdr.sh_addralign), owner, type, desc)) {
            return true;
        }
    }
    return false;
}

template <typename Elf>
bool findInSegments(const FileReader& file, const typename Elf::Ehdr& ehdr, const char* owner,
                    uint32_t type, std::string& desc) {
    if (ehdr.e_phoff == 0 || ehdr.e_phnum == 0 || ehdr.e_phentsize < sizeof(typename Elf::Phdr))
        return false;
    const uint64_t tableBytes = static_cast<uint64_t>(ehdr.e_phnum) * ehdr.e_phentsize;
    if (tableBytes > MaxTableBytes) return false;
    std::vector<char> table(tableBytes);
    if (!file.read(ehdr.e_phoff, tableBytes, table.data())) return false;
    std::vector<char> area;
    for (uint64_t i = 0; i < ehdr.e_phnum; ++i) {
        typename Elf::Phdr phdr;
        std::memcpy(&phdr, table.data() + i * ehdr.e_phentsize, sizeof phdr);
        if (phdr.p_type != PT_NOTE) continue;
        if (file.readArea(phdr.p_offset, phdr.p_filesz, area) &&
            findNoteIn(area, noteAlignment(phdr.p_align), owner, type, desc)) {
            return true;
        }
    }
    return false;
}

template <typename Elf>
bool findNote(const FileReader& file, const char* owner, uint32_t type, std::string& desc) {
    typename Elf::Ehdr ehdr;
    if (!file.read(0, sizeof ehdr, &ehdr)) return false;
    if (ehdr.e_shoff != 0 && ehdr.e_shnum != 0)
        return findInSections<Elf>(file, ehdr, owner, type, desc);
    return findInSegments<Elf>(file, ehdr, owner, type, desc);
}

bool nativeByteOrder(unsigned char encoding) {
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    return encoding == ELFDATA2LSB;
#else
    return encoding == ELFDATA2MSB;
#endif
}

}  // namespace

bool readElfNote(const char* path, const char* owner, uint32_t type, std::string& desc) {
    // O_NONBLOCK: a FIFO in place of the file must not hang the caller.
    const UniqueFd fd(::open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (!fd.valid()) return false;
    struct stat status;
    if (::fstat(fd.get(), &status) != 0 || !S_ISREG(status.st_mode)) return false;
    const FileReader file(fd.get(), static_cast<uint64_t>(status.st_size));

    unsigned char ident[EI_NIDENT];
    if (!file.read(0, sizeof ident, ident)) return false;
    if (std::memcmp(ident, ELFMAG, SELFMAG) != 0 || !nativeByteOrder(ident[EI_DATA])) return false;
    std::string found;
    bool ok = false;
    if (ident[EI_CLASS] == Elf64::Class) ok = findNote<Elf64>(file, owner, type, found);
    else if (ident[EI_CLASS] == Elf32::Class) ok = findNote<Elf32>(file, owner, type, found);
    if (!ok) return false;
    desc.swap(found);
    return true;
}

}  // namespace trellis
