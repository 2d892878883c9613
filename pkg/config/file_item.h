#pragma once
// Reading one configuration file into an item.

#include <string>
#include <string_view>

#include "pkg/config/source.h"
#include "pkg/errors/error.h"

namespace ravelin::config {

// The file's whole content, keyed by its base name.
Result<KeyValue> ReadItem(const std::string& path);

}  // namespace ravelin::config
