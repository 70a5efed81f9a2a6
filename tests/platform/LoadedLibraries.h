#pragma once
// The names of the shared libraries the process has loaded now, for the tests of what the GL driver loads and
// what stays loaded after a window closes.
#include <link.h> // dl_iterate_phdr

#include <set>
#include <string>

inline std::set<std::string> LoadedLibraries() {
	std::set<std::string> names;
	dl_iterate_phdr(
	    [](dl_phdr_info* library, size_t, void* names) {
		    static_cast<std::set<std::string>*>(names)->insert(library->dlpi_name ? library->dlpi_name : "");
		    return 0;
	    },
	    &names);
	return names;
}
