// Which hierarchy has the memory controller and the cgroup path that
// /proc/self/cgroup names in it, as /proc/cgroups and /proc/filesystems bear
// that out.
#include "cgroup_locate.hpp"

#include "proc_text.hpp"

#include <errno.h>
#include <limits.h>
#include <stddef.h>
#include <stdint.h>
#include <string.h>

namespace {

char const self_cgroup_file[] = "proc/self/cgroup";
char const cgroups_file[] = "proc/cgroups";
char const filesystems_file[] = "proc/filesystems";

// Whether /proc/filesystems (proc(5)) lists a cgroup file system, or cannot
// be read to say: a kernel built without cgroups lists neither.
//	nodev	cgroup2
bool may_have_cgroups(file_set &files)
{
	if (!make_path(files, proc_dir(files), filesystems_file) ||
	    !files.reader.open(files.path)) {
		return true;
	}
	bool found = false;
	for (char *line = files.reader.next(); line != nullptr && !found;
	     line = files.reader.next()) {
		char const *const tab = strrchr(line, '\t');
		char const *const name = tab != nullptr ? tab + 1 : line;
		found = strcmp(name, "cgroup") == 0 ||
		        strcmp(name, "cgroup2") == 0;
	}
	return !files.reader.close() || found;
}

// The hierarchy, enabled and count figures of the memory line of
// /proc/cgroups; false when it has none in form or cannot be read.
//	#subsys_name	hierarchy	num_cgroups	enabled
//	memory	4	15	1
bool memory_line(file_set &files, uint64_t (&figures)[3])
{
	if (!open_file(files, proc_dir(files), cgroups_file)) {
		return false;
	}
	size_t count = 0;
	for (char *line = files.reader.next(); line != nullptr;
	     line = files.reader.next()) {
		if (strncmp(line, "memory", 6) != 0 ||
		    (line[6] != '\t' && line[6] != ' ')) {
			continue;
		}
		char *p = skip_blanks(line + 6);
		while (count < 3 && parse_number(&p, &figures[count])) {
			++count;
			p = skip_blanks(p);
		}
		if (*p != '\0') {
			count = 0;
		}
		break;
	}
	return files.reader.close() && count == 3;
}

// The hierarchy of the memory controller where /proc/self/cgroup named
// found and no v1 hierarchy with it, listed when it had a line in form, as
// /proc/cgroups (cgroups(7)) bears that out.  An ID above 0 is a v1
// hierarchy, which the file would have listed; 0 is the unified hierarchy
// or none, where the file's 0:: line is the one, and without it only the
// root cgroup is there to be in, as where no cgroup file system was ever
// mounted.  A disabled controller limits nothing.  Where /proc/cgroups
// cannot be read or has no memory line, as a kernel without v1 memory
// cgroups may leave it out, nothing says otherwise; an empty file is still
// believed only where no cgroup can limit memory.
memory_hierarchy without_v1_line(file_set &files, memory_hierarchy found,
                                 bool listed)
{
	uint64_t figures[3] = {};
	if (!memory_line(files, figures)) {
		return listed ? found : memory_hierarchy::unreadable;
	}
	if (figures[2] == 0) {
		return memory_hierarchy::none;
	}
	if (figures[0] != 0) {
		return memory_hierarchy::unreadable;
	}
	if (found == memory_hierarchy::v2) {
		return found;
	}
	return figures[1] <= 1 ? memory_hierarchy::none
	                       : memory_hierarchy::unreadable;
}

// The hierarchy that a line of /proc/self/cgroup is of, as far as memory
// goes, and its path in *path; false when the line is not in form.
//	hierarchy-ID:controller-list:cgroup-path
bool parse_cgroup_line(char *line, memory_hierarchy *hierarchy,
                       char const **path)
{
	char *const controllers = strchr(line, ':');
	if (controllers == nullptr) {
		return false;
	}
	*controllers = '\0';
	char *const cgroup = strchr(controllers + 1, ':');
	if (cgroup == nullptr) {
		return false;
	}
	*cgroup = '\0';
	*path = cgroup + 1;
	*hierarchy = memory_hierarchy::none;
	if (has_item(controllers + 1, "memory", ',')) {
		*hierarchy = memory_hierarchy::v1;
	} else if (strcmp(line, "0") == 0 && controllers[1] == '\0') {
		*hierarchy = memory_hierarchy::v2;
	}
	return true;
}

} // namespace

// A controller is in one hierarchy only, so with a v1 memory line the
// unified one, even when it has a line, limits no memory.
//	4:memory:/user.slice
//	0::/user.slice/session-2.scope
// The kernel lists every hierarchy there is, and so leaves the file empty
// only where no cgroup file system was ever mounted; it has no such file
// only when built without cgroups.
memory_hierarchy find_cgroup_path(file_set &files, char (&named)[PATH_MAX])
{
	if (!open_file(files, proc_dir(files), self_cgroup_file)) {
		return errno == ENOENT && !may_have_cgroups(files)
		               ? memory_hierarchy::none
		               : memory_hierarchy::unreadable;
	}
	named[0] = '\0';
	memory_hierarchy found = memory_hierarchy::none;
	bool listed = false;
	for (char *line = files.reader.next(); line != nullptr;
	     line = files.reader.next()) {
		memory_hierarchy here = memory_hierarchy::none;
		char const *path = nullptr;
		if (!parse_cgroup_line(line, &here, &path)) {
			continue;
		}
		listed = true;
		if (here == memory_hierarchy::none ||
		    (here == memory_hierarchy::v2 &&
		     found != memory_hierarchy::none)) {
			continue;
		}
		size_t length = 0;
		found = append(named, sizeof named, &length, path, strlen(path))
		                ? here
		                : memory_hierarchy::unreadable;
		if (found != memory_hierarchy::v2) {
			break;
		}
	}
	// A line too long to read might have been the one.
	bool const whole = !files.reader.skipped();
	if (!files.reader.close() || !whole) {
		return memory_hierarchy::unreadable;
	}
	if (found != memory_hierarchy::none && found != memory_hierarchy::v2) {
		return found;
	}
	return without_v1_line(files, found, listed);
}
