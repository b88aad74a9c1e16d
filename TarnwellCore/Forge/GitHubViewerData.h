#pragma once

#include <string>

#include "TarnwellCore/JSON/Coding.h"

namespace tarnwell::github {

// The data part of the viewer query's reply.
struct ViewerData {
    struct Viewer {
        std::string login;
    };
    Viewer viewer;
};

}  // namespace tarnwell::github

namespace tarnwell {

template <>
github::ViewerData::Viewer fromJSON<github::ViewerData::Viewer>(const JSONValue& value, DateStyle style);
template <>
github::ViewerData fromJSON<github::ViewerData>(const JSONValue& value, DateStyle style);

}  // namespace tarnwell
