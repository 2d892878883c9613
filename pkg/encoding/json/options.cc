/*
 * Holds one process-wide flag behind a setter and a getter, both unsynchronised.
 */
#include "pkg/encoding/json/options.h"

namespace ravelin::encoding::json {
namespace {

bool proto_names = false;

}  // namespace

void UseProtoNames(bool on) { proto_names = on; }

bool ProtoNames() { return proto_names; }

}  // namespace ravelin::encoding::json
