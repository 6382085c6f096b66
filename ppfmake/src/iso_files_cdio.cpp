// The files of an ISO 9660 image through libiso9660: a walk over its directories from the root.
#include <cdio/iso9660.h>

#include <cstring>
#include <memory>

#include "iso_files.h"

namespace ppfmake {
namespace {

constexpr std::uint16_t kFuzz = 20;  // how far from the usual places a raw image's data may lie
constexpr int kDeepest = 64;         // folders deeper than any disc's, as from a damaged image

struct Closer {
  void operator()(iso9660_t* iso) const { iso9660_close(iso); }
};

std::uint64_t SectorsOf(const iso9660_stat_t& stat) {
  return (static_cast<std::uint64_t>(stat.size) + ISO_BLOCKSIZE - 1) / ISO_BLOCKSIZE;
}

// Rock Ridge and Joliet names come as they are; plain ISO 9660 names lose their ";1".
std::string NameOf(const char* filename) {
  std::string name = filename;
  const std::size_t semicolon = name.rfind(';');
  if (semicolon != std::string::npos) name.erase(semicolon);
  return name;
}

// `tree` names the second tree of Joliet names, whose folders have directory records of their own;
// its files are those of the first tree, so only its folders are taken.
void Walk(iso9660_t* iso, const std::string& folder, int depth, const char* tree,
          std::vector<IsoEntry>* out) {
  if (depth > kDeepest) return;
  CdioList_t* list = iso9660_ifs_readdir(iso, folder.c_str());
  if (list == nullptr) return;
  std::vector<std::string> folders;
  CdioListNode_t* node;
  _CDIO_LIST_FOREACH(node, list) {
    const auto* stat = static_cast<const iso9660_stat_t*>(_cdio_list_node_data(node));
    if (std::strcmp(stat->filename, ".") == 0 || std::strcmp(stat->filename, "..") == 0) continue;
    const bool is_folder = stat->type == iso9660_stat_s::_STAT_DIR;
    const std::string path = folder + NameOf(stat->filename) + (is_folder ? "/" : "");
    if (is_folder || *tree == '\0') {
      out->push_back({is_folder ? path.substr(0, path.size() - 1) + tree : path,
                      static_cast<std::uint64_t>(stat->lsn), SectorsOf(*stat), is_folder});
    }
    if (is_folder) folders.push_back(path);
  }
  iso9660_filelist_free(list);
  for (const std::string& f : folders) Walk(iso, f, depth + 1, tree, out);
}

}  // namespace

bool CanListIsoFiles() { return true; }

bool ReadIsoEntries(const std::string& image, bool raw, std::vector<IsoEntry>* out,
                    std::string* why) {
  out->clear();
  // The primary tree (with Rock Ridge names where it has them), then the Joliet tree's folders.
  const struct {
    iso_extension_mask_t extensions;
    const char* tree;
  } kTrees[] = {{ISO_EXTENSION_ROCK_RIDGE, ""}, {ISO_EXTENSION_JOLIET, " (Joliet names)"}};
  for (const auto& t : kTrees) {
    std::unique_ptr<iso9660_t, Closer> iso(
        raw ? iso9660_open_fuzzy_ext(image.c_str(), t.extensions, kFuzz)
            : iso9660_open_ext(image.c_str(), t.extensions));
    if (!iso) {
      if (*t.tree != '\0') break;
      *why = "it holds no ISO 9660 file system that can be read";
      return false;
    }
    if (*t.tree != '\0' && iso9660_ifs_get_joliet_level(iso.get()) == 0) break;
    // The root folder's own directory records.
    iso9660_stat_t* root = iso9660_ifs_stat(iso.get(), "/");
    if (root != nullptr) {
      out->push_back({std::string("/") + t.tree, static_cast<std::uint64_t>(root->lsn),
                      SectorsOf(*root), true});
      iso9660_stat_free(root);
    }
    Walk(iso.get(), "/", 0, t.tree, out);
  }
  return true;
}

}  // namespace ppfmake
