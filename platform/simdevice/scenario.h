#pragma once

#include <memory>
#include <string>
#include <vector>

namespace simdev {

class Device;

// Builds devices from a JSON scenario: one device object, or {"devices": [...]}.
// `source` is the JSON text itself or the path of a file holding it.
class Scenario
{
public:
    static bool load(const std::string &source, int firstId, std::vector<std::shared_ptr<Device>> *devices,
                     std::string *error);
};

} // namespace simdev
