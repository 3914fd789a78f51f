// The MIB compiler as the MIB manager calls it: a MIB source file in, the XML description of its
// objects out (a document element with one child element per object, attributes "oid", "name" and
// optionally "description").
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace vanta::admin {

struct TMibCompileResult {
  enum class Status {
    Compiled,  // `xml` holds the objects
    Rejected,  // the compiler ran and refused the file; `error` says why
    Missing,   // no compiler could be reached
  };
  Status status = Status::Missing;
  std::string xml;
  std::string error;
};

class TMibCompiler {
 public:
  virtual ~TMibCompiler() = default;
  // Compiles `file`, resolving its imports in `mibsDir`.
  virtual TMibCompileResult Compile(const std::string& file, const std::string& mibsDir) = 0;
};

// One object of a compiler's XML output.
struct TMibObject {
  std::string oid;
  std::string name;
  std::optional<std::string> description;
};

// The objects of a compiler's XML: the children of the document element, in document order, that
// have both an "oid" and a "name" attribute. Empty when the text is no well-formed XML document.
std::optional<std::vector<TMibObject>> ReadCompilerXml(const std::string& xml);

}  // namespace vanta::admin
