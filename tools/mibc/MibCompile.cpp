/*
 * Turns one MIB file into XML. The module name is the file's first token; Net-SNMP's global parser
 * settings are set, the MIB folder and the file's own folder are added for imports, and the file
 * is parsed while ParserLog captures what the library logs. Any logged text, any counted parse
 * error or an unknown module refuses the file. Otherwise Collect walks the whole parsed tree from
 * its head and writes one object element for each node the module defines, with XmlAttribute
 * escaping labels and descriptions.
 */
#include "tools/mibc/MibCompile.h"

#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>
#include <net-snmp/library/parse.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <vector>

namespace vanta::mibc {
namespace {

// The module a MIB file defines: its first token ("NAME DEFINITIONS ::= BEGIN").
std::string ModuleName(const std::string& file) {
  std::FILE* in = std::fopen(file.c_str(), "r");
  // A file that cannot be opened gives an empty name, which CompileMib reports as unreadable.
  if (in == nullptr) return {};
  char token[MAXTOKEN] = {};
  snmp_get_token(in, token, MAXTOKEN);
  std::fclose(in);
  return token;
}

// A node belongs to the module when its own modid or any entry of its module_list equals modid.
bool DefinedIn(const tree* node, int modid) {
  if (node->modid == modid) return true;
  for (int i = 0; i < node->number_modules; ++i) {
    if (node->module_list[i] == modid) return true;
  }
  return false;
}

std::string Oid(const tree* node) {
  std::vector<unsigned long> arcs;
  // Sub-identifiers are gathered from the node up to the root, then joined root first, so
  // memTotalReal gives 1.3.6.1.4.1.2021.4.5.
  for (; node != nullptr; node = node->parent) arcs.push_back(node->subid);
  std::string text;
  for (auto arc = arcs.rbegin(); arc != arcs.rend(); ++arc) {
    if (!text.empty()) text += '.';
    text += std::to_string(*arc);
  }
  return text;
}

// Every node of the module, parents before children, peers in ascending order.
void Collect(const tree* node, int modid, std::string& xml) {
  std::vector<const tree*> peers;
  for (; node != nullptr; node = node->next_peer) peers.push_back(node);
  std::sort(peers.begin(), peers.end(), [](const tree* a, const tree* b) { return a->subid < b->subid; });
  for (const tree* peer : peers) {
    if (DefinedIn(peer, modid)) {
      xml += "  <object oid=\"" + Oid(peer) + "\" name=\"" + XmlAttribute(peer->label) + "\"";
      if (peer->description != nullptr) xml += " description=\"" + XmlAttribute(peer->description) + "\"";
      xml += "/>\n";
    }
    // Children are searched even under nodes of other modules, so objects below imported nodes
    // such as enterprises are still found.
    Collect(peer->child_list, modid, xml);
  }
}

// Captures what the parser writes to the log while it lives.
class ParserLog {
 public:
  ParserLog() : file_(std::tmpfile()) {
    if (file_ != nullptr) {
      // Log messages at debug level and above go to the temporary file; if tmpfile fails, nothing
      // is captured and Text returns empty.
      netsnmp_log_handler* handler = netsnmp_register_loghandler(NETSNMP_LOGHANDLER_FILE, LOG_DEBUG);
      if (handler != nullptr) {
        handler->imagic = 1;  // do not close the file
        handler->magic = file_;
        handler->token = strdup("mibc");
      }
    }
  }
  ~ParserLog() {
    if (file_ != nullptr) std::fclose(file_);
  }
  std::string Text() const {
    if (file_ == nullptr) return {};
    // Flushed and rewound first, because the handler wrote through the same FILE.
    std::fflush(file_);
    std::rewind(file_);
    std::string text;
    char buffer[4096];
    while (std::size_t n = std::fread(buffer, 1, sizeof buffer, file_)) text.append(buffer, n);
    return text;
  }

 private:
  std::FILE* file_;
};

}  // namespace

std::string XmlAttribute(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\t': out += "&#9;"; break;
      case '\n': out += "&#10;"; break;
      case '\r': out += "&#13;"; break;
      default:
        // Other control bytes are dropped.
        if (byte < 0x20) break;
        if (byte < 0x80) {
          out += c;
        } else {
          // Each byte from 0x80 up becomes two UTF-8 bytes: 0xE9 gives 0xC0|3 = 0xC3, then
          // 0x80|0x29 = 0xA9.
          out += static_cast<char>(0xC0 | (byte >> 6));
          out += static_cast<char>(0x80 | (byte & 0x3F));
        }
    }
  }
  return out;
}

CompileResult CompileMib(const std::string& file, const std::string& mibsDir) {
  CompileResult result;
  const std::string module = ModuleName(file);
  if (module.empty()) {
    result.error = "cannot read " + file;
    return result;
  }
  ParserLog log;
  // Kept descriptions fill the description field that Collect writes; parse errors go to the log
  // that ParserLog reads.
  netsnmp_ds_set_boolean(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_SAVE_MIB_DESCRS, 1);
  netsnmp_ds_set_boolean(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_DONT_PERSIST_STATE, 1);
  netsnmp_ds_set_int(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_MIB_WARNINGS, 0);
  netsnmp_ds_set_boolean(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_MIB_ERRORS, 1);
  netsnmp_init_mib_internals();
  // The module's own folder after the MIB folder: vendor modules import their siblings.
  add_mibdir(mibsDir.c_str());
  const std::string own = std::filesystem::path(file).parent_path().string();
  // Skipped when the file has no folder part or sits in the MIB folder itself.
  if (!own.empty() && own != mibsDir) add_mibdir(own.c_str());
  read_mib(file.c_str());
  const int modid = which_module(module.c_str());
  // Any error the parser reports (a syntax error, an import it cannot resolve) refuses the file:
  // objects whose parents are missing would be left out without a word.
  result.error = log.Text();
  // The log text doubles as the error, so a refusal with an empty log gets the generic message.
  if (modid < 0 || get_mib_parse_error_count() > 0 || !result.error.empty()) {
    if (result.error.empty()) result.error = file + " is not a MIB module this compiler can read";
    return result;
  }
  result.xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<mib module=\"" + XmlAttribute(module) + "\">\n";
  Collect(get_tree_head(), modid, result.xml);
  result.xml += "</mib>\n";
  result.ok = true;
  return result;
}

}  // namespace vanta::mibc
