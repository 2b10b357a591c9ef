// The directory of the process's cgroup: the mount in mountinfo that shows
// it, and where a cgroup namespace hides the mount's root, the search below
// it for the directory that lists the process.
#include "cgroup_locate.hpp"

#include "cgroup_search.hpp"
#include "proc_text.hpp"

#include <fcntl.h>
#include <stddef.h>
#include <stdint.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

namespace {

char const mountinfo_file[] = "proc/self/mountinfo";
char const no_mountinfo[] = "cannot read /proc/self/mountinfo";

// The deepest that a cgroup namespace's root is searched for below its mount.
constexpr size_t deepest_search = 32;

// The number of parts of a path that are "..", and whether it has any
// other: a mount's root outside the process's cgroup namespace reads as
// "/../../..", one ".." for each level below the mount point at which the
// namespace's root lies.
size_t climbs(char const *p, bool *other)
{
	size_t count = 0;
	*other = false;
	while (*p != '\0') {
		while (*p == '/') {
			++p;
		}
		char const *const part = p;
		while (*p != '/' && *p != '\0') {
			++p;
		}
		auto const n = static_cast<size_t>(p - part);
		if (n == 2 && part[0] == '.' && part[1] == '.') {
			++count;
		} else if (n > 0) {
			*other = true;
		}
	}
	return count;
}

// How a cgroup path relates to the root of the mount it is looked up on.
enum class mapping {
	below,   // the path is at or below the mount's root: put together
	search,  // the mount's root lies above the namespace's: search for it
	outside, // the path is elsewhere: this mount does not show it
};

// Puts root, the mount point and the part of cgroup_path below the mount's
// own root together into *dir.  Where the mount's root is above the
// process's cgroup namespace, its depth goes into *depth and *dir holds the
// mount point alone.
mapping map_onto_mount(char const *root, char const *cgroup_path,
                       char const *mount_root, char const *mount_point,
                       cgroup_dir *dir, size_t *depth)
{
	size_t length = 0;
	if (!append(dir->text, sizeof dir->text, &length, root, strlen(root)) ||
	    !append(dir->text, sizeof dir->text, &length, mount_point,
	            trimmed(mount_point))) {
		return mapping::outside;
	}
	dir->mount_length = length;
	dir->length = length;

	bool other = false;
	bool path_other = false;
	size_t const ups = climbs(mount_root, &other);
	if (climbs(cgroup_path, &path_other) > 0) {
		// The process sits outside its own cgroup namespace, and its
		// ancestors are not the directories above it.
		return mapping::outside;
	}
	if (ups > 0) {
		*depth = ups;
		return other ? mapping::outside : mapping::search;
	}

	size_t const prefix = trimmed(mount_root);
	if (strncmp(cgroup_path, mount_root, prefix) != 0 ||
	    (cgroup_path[prefix] != '/' && cgroup_path[prefix] != '\0')) {
		return mapping::outside;
	}
	char const *const below = cgroup_path + prefix;
	if (!append(dir->text, sizeof dir->text, &length, below,
	            trimmed(below))) {
		return mapping::outside;
	}
	dir->length = length;
	return mapping::below;
}

// The fields of a line of mountinfo (proc(5)) that the search needs.
//	id parent major:minor root mount-point options [optional fields...]
//	- type source super-options
struct mount_line {
	char *root;
	char *point;
	char const *type;
	char const *options;
};

bool parse_mount(char *line, mount_line *mount)
{
	char *cursor = line;
	char *fields[5] = {};
	for (char *&field : fields) {
		field = next_field(&cursor);
	}
	if (fields[4] == nullptr || next_field(&cursor) == nullptr) {
		return false;
	}
	char *separator = next_field(&cursor);
	while (separator != nullptr && strcmp(separator, "-") != 0) {
		separator = next_field(&cursor);
	}
	mount->root = fields[3];
	mount->point = fields[4];
	mount->type = next_field(&cursor);
	char const *const source = next_field(&cursor);
	mount->options = next_field(&cursor);
	return mount->type != nullptr && source != nullptr &&
	       mount->options != nullptr;
}

// Whether the mount shows the cgroup, its directory then in *dir.  A
// directory of that name is not enough: another mount at the same place, as
// when a container binds a cgroup over the hierarchy, hides this one, and
// the path then leads to another cgroup's directory or to none.  The cgroup
// that lists the process is its own.
bool mount_shows(cgroup_finder finder, cgroup_files const &table,
                 char const *cgroup_path, mount_line const &mount,
                 cgroup_dir *dir)
{
	unescape(mount.root);
	unescape(mount.point);
	size_t depth = 0;
	mapping const how =
	        map_onto_mount(finder.files->root, cgroup_path, mount.root,
	                       mount.point, dir, &depth);
	if (how == mapping::below) {
		return lists_this_process(*finder.files, table, whole(*dir));
	}
	return how == mapping::search && depth <= deepest_search &&
	       search_cgroup(finder, table, cgroup_path, depth, dir);
}

// The identity of dir's directory; false when it is not there.
bool identify(file_set &files, cgroup_dir const &dir, dev_t *device,
              ino_t *inode)
{
	struct stat status = {};
	if (!make_path(files, whole(dir), "") ||
	    stat(files.path, &status) != 0 || !S_ISDIR(status.st_mode)) {
		return false;
	}
	*device = status.st_dev;
	*inode = status.st_ino;
	return true;
}

bool has_file(file_set &files, dir_path dir, char const *name)
{
	return make_path(files, dir, name) && access(files.path, F_OK) == 0;
}

// Why a unified hierarchy whose top has no memory controller may still
// limit memory, or null where it limits none: that top is the hierarchy's
// root, which alone has no cgroup.type.  Below it, as in a container, a
// parent that keeps the controller to itself may still limit memory out of
// sight.  *memory tells whether the top has the controller.
//	cgroup.controllers (cgroups(7)): cpuset cpu io memory pids
char const *unified_top(file_set &files, cgroup_dir const &dir, bool *memory)
{
	if (!make_path(files, mount_top(dir), "cgroup.controllers") ||
	    !files.reader.open(files.path)) {
		return no_cgroup_file;
	}
	char const *const line = files.reader.next();
	*memory = line != nullptr && has_item(line, "memory", ' ');
	if (!files.reader.close()) {
		return no_cgroup_file;
	}
	return !*memory && has_file(files, mount_top(dir), "cgroup.type")
	               ? no_cgroup_file
	               : nullptr;
}

} // namespace

char const *find_cgroup_dir(cgroup_finder finder, cgroup_files const &table,
                            char const *cgroup_path, cgroup_dir *dir,
                            bool *found)
{
	file_set &files = *finder.files;
	*found = false;
	dir->root_in_sight = false;
	forget_kept(files, dir->text);
	if (!make_path(files, proc_dir(files), mountinfo_file) ||
	    !finder.mounts->open(files.path)) {
		return no_mountinfo;
	}
	bool const v1 = table.hierarchical != nullptr;
	bool shown = false;
	for (char *line = finder.mounts->next(); line != nullptr;
	     line = finder.mounts->next()) {
		mount_line mount = {};
		// A mount of another cgroup, such as a sibling's bound into a
		// container, does not show this one: the next may.
		shown = parse_mount(line, &mount) &&
		        strcmp(mount.type, table.mount_type) == 0 &&
		        (!v1 || has_item(mount.options, "memory", ',')) &&
		        mount_shows(finder, table, cgroup_path, mount, dir);
		if (shown) {
			break;
		}
	}
	if (!finder.mounts->close()) {
		return no_mountinfo;
	}
	// Taken after the listing, and the listing read again: another
	// directory in its place in between is then seen by one or the other.
	if (!shown || !identify(files, *dir, &dir->device, &dir->inode) ||
	    !lists_this_process(files, table, whole(*dir))) {
		return no_cgroup_dir;
	}
	if (!v1) {
		bool memory = false;
		char const *const unread = unified_top(files, *dir, &memory);
		if (unread != nullptr || !memory) {
			return unread;
		}
	}
	// v1 gives release_agent to the root of a hierarchy alone, not to
	// the root of a cgroup namespace nor to a cgroup bound elsewhere.
	dir->root_in_sight =
	        v1 && has_file(files, mount_top(*dir), "release_agent");
	*found = true;
	return nullptr;
}

bool cgroup_dir_unchanged(file_set &files, cgroup_dir const &dir)
{
	dev_t device = 0;
	ino_t inode = 0;
	return identify(files, dir, &device, &inode) && device == dir.device &&
	       inode == dir.inode;
}
