#pragma once
// The tag model of the telemetry library, in one include.

#include "korvel/tags/elements.hpp"
#include "korvel/tags/format.hpp"
#include "korvel/tags/lazy_value.hpp"
#include "korvel/tags/tag_key.hpp"
#include "korvel/tags/tag_map.hpp"
#include "korvel/tags/tag_value.hpp"
#include "korvel/tags/video_metadata.hpp"
