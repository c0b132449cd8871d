// The domain model: station records and the personal state document.
#pragma once

#include "app/model/state_document.h"  // IWYU pragma: export
#include "app/model/station.h"         // IWYU pragma: export
