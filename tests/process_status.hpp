// What this process has mapped now, by /proc/self/status.
#pragma once

#include <cstdint>
#include <fstream>
#include <string>

// The figure of key, such as "VmSize:", in bytes; 0 when the status lacks
// it.
inline std::uint64_t status_bytes(char const *key)
{
	std::ifstream in("/proc/self/status");
	std::string const prefix = key;
	for (std::string line; std::getline(in, line);) {
		if (line.rfind(prefix, 0) == 0) {
			return std::stoull(line.substr(prefix.size())) * 1024;
		}
	}
	return 0;
}
