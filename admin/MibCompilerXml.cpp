// The reader of the MIB compiler's XML (QXmlStreamReader: it reads untrusted text without
// expanding external entities).
#include <QXmlStreamReader>

#include "admin/MibCompiler.h"

namespace vanta::admin {

std::optional<std::vector<TMibObject>> ReadCompilerXml(const std::string& xml) {
  QXmlStreamReader reader(QByteArray::fromStdString(xml));
  std::vector<TMibObject> objects;
  int depth = 0;
  while (!reader.atEnd()) {
    const QXmlStreamReader::TokenType token = reader.readNext();
    if (token == QXmlStreamReader::StartElement) {
      ++depth;
      if (depth != 2) continue;
      const QXmlStreamAttributes attributes = reader.attributes();
      if (!attributes.hasAttribute(QLatin1String("oid")) || !attributes.hasAttribute(QLatin1String("name"))) {
        continue;
      }
      TMibObject object;
      // The suite's texts are single-byte: characters outside Latin-1 become '?'.
      object.oid = attributes.value(QLatin1String("oid")).toString().toLatin1().toStdString();
      object.name = attributes.value(QLatin1String("name")).toString().toLatin1().toStdString();
      if (attributes.hasAttribute(QLatin1String("description"))) {
        object.description = attributes.value(QLatin1String("description")).toString().toLatin1().toStdString();
      }
      objects.push_back(std::move(object));
    } else if (token == QXmlStreamReader::EndElement) {
      --depth;
    }
  }
  if (reader.hasError()) return std::nullopt;
  return objects;
}

}  // namespace vanta::admin
