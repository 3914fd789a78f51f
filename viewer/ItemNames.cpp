#include "viewer/ItemNames.h"

#include "viewer/ClientStructures.h"

namespace vanta::viewer {

std::string ItemIdOfPath(const std::vector<std::string>& path) {
  std::string id;
  for (const std::string& text : path) {
    if (!id.empty()) id += '.';
    id += text;
  }
  if (id.size() > kMaxText) id.resize(kMaxText);
  return id;
}

std::string TagDisplayName(std::string_view itemId) {
  constexpr std::string_view kMarkers[] = {"Special_Tags.", "Normal_Tags."};
  for (const std::string_view marker : kMarkers) {
    const std::size_t at = itemId.find(marker);
    if (at == std::string_view::npos) continue;
    // Everything before the dot that precedes the marker; a marker at the very start has none.
    const std::string_view prefix = itemId.substr(0, at == 0 ? 0 : at - 1);
    const std::string_view rest = itemId.substr(at + marker.size());
    return "[" + std::string(prefix) + "] - " + std::string(rest);
  }
  return std::string(itemId);
}

}  // namespace vanta::viewer
