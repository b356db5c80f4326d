// The wizard's side of the wire format: the shared definitions under the names the
// wizard's code uses.
#pragma once

#include "protocol/Wire.h"

namespace net {

using protocol::CarriesMaskOffsets;
using protocol::CommandConfirm;
using protocol::CommandRegister;
using protocol::CommandTransfer;
using protocol::DrawMaskOffsets;
using protocol::FieldTooLong;
using protocol::kMaskOffsetMax;
using protocol::kMaskOffsetMin;
using protocol::kMaxFieldLength;
using protocol::MaskOffsets;
using protocol::WriteByte;
using protocol::WriteInteger;
using protocol::WriteMaskedField;
using protocol::WritePlainField;

} // namespace net
