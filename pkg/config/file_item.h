#pragma once
// Reading one configuration file into an item, and file-system errors worded as the
// operator sees them ("open /etc/x.yaml: permission denied").

#include <string>
#include <string_view>

#include "pkg/config/source.h"
#include "pkg/errors/error.h"

namespace ravelin::config {

// "<op> <path>: <reason>" for the errno value `err`.
Error PathError(std::string_view op, std::string_view path, int err);

// The file's whole content, keyed by its base name.
Result<KeyValue> ReadItem(const std::string& path);

}  // namespace ravelin::config
