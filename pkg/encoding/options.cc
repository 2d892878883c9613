/*
 * Holds one plain process-wide flag that UseProtoNames writes and ProtoNames reads back.
 */
#include "pkg/encoding/options.h"

namespace ravelin::encoding {
namespace {

bool proto_names = false;

}  // namespace

bool ProtoNames() { return proto_names; }

namespace json {

void UseProtoNames(bool on) { proto_names = on; }

}  // namespace json
}  // namespace ravelin::encoding
