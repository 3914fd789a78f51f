// Item IDs and display names. The gateway's item IDs are its dotted browse paths (a device
// branch, "Normal_Tags", the tag name), so a leaf of the browse tree names its item by its path.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace vanta::viewer {

// The texts of the nodes from the first level below the root down to the leaf, joined with ".",
// cut to the 255 characters a tag's item ID holds.
std::string ItemIdOfPath(const std::vector<std::string>& path);

// How a tag is shown in lists, line titles and the export: "[device] - tag" for a tag below a
// device's "Special_Tags" or "Normal_Tags" branch (the first marker wins), the item ID itself
// otherwise.
std::string TagDisplayName(std::string_view itemId);

}  // namespace vanta::viewer
