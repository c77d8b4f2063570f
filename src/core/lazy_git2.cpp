// libgit2, opened on first use (see core/lazy_library.hpp).
#include <git2.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

#include "core/lazy_library.hpp"

// LIBGIT2_SOVERSION is a string literal from the libgit2 headers, and adjacent literals are joined
// at compile time, so the name asked for follows the headers this file is compiled with. The
// structures and enums passed through the functions below are laid out by those same headers,
// which is why the two must go together: a library with another soname could read them
// differently. Building against newer headers changes the name without an edit here.
#define FOLIONEST_GIT2 "libgit2.so." LIBGIT2_SOVERSION

// Each entry repeats a libgit2 declaration: return type, name, parameters, then the parameter
// names alone in the same order. Two neighbouring parameters of one type, such as author and
// committer in git_commit_create, could be swapped in the last list without a type error. The
// usual libgit2 rules hold for callers: git_libgit2_init comes first, an object received through
// an out pointer is released with the free function of its type, and a pointer such as the one
// from git_commit_id belongs to the object it was read from and ends with it.
FOLIONEST_LAZY_FUNCTION(FOLIONEST_GIT2, void, git_blob_free, (git_blob *blob), (blob))
FOLIONEST_LAZY_FUNCTION(FOLIONEST_GIT2, int, git_blob_lookup, (git_blob **blob, git_repository *repo, const git_oid *id), (blob, repo, id))
FOLIONEST_LAZY_FUNCTION(FOLIONEST_GIT2, const void *, git_blob_rawcontent, (const git_blob *blob), (blob))
FOLIONEST_LAZY_FUNCTION(FOLIONEST_GIT2, git_object_size_t, git_blob_rawsize, (const git_blob *blob), (blob))
FOLIONEST_LAZY_FUNCTION(FOLIONEST_GIT2, void, git_buf_dispose, (git_buf *buffer), (buffer))
FOLIONEST_LAZY_FUNCTION(FOLIONEST_GIT2, int, git_checkout_tree, (git_repository *repo, const git_object *treeish, const git_checkout_options *opts), (repo, treeish, opts))
FOLIONEST_LAZY_FUNCTION(FOLIONEST_GIT2, const git_signature *, git_commit_author, (const git_commit *commit), (commit))
FOLIONEST_LAZY_FUNCTION(FOLIONEST_GIT2, int, git_commit_create, (git_oid *id, git_repository *repo, const char *update_ref, const git_signature *author, const git_signature *committer, const char *message_encoding, const char *message, const git_tree *tree, size_t parent_count, const git_commit *parents[]), (id, repo, update_ref, author, committer, message_encoding, message, tree, parent_count, parents))
FOLIONEST_LAZY_FUNCTION(FOLIONEST_GIT2, void, git_commit_free, (git_commit *commit), (commit))
FOLIONEST_LAZY_FUNCTION(FOLIONEST_GIT2, const git_oid *, git_commit_id, (const git_commit *commit), (commit))
FOLIONEST_LAZY_FUNCTION(FOLIONEST_GIT2, int, git_commit_lookup, (git_commit **commit, git_repository *repo, const git_oid *id), (commit, repo, id))
FOLIONEST_LAZY_FUNCTION(FOLIONEST_GIT2, int, git_commit_parent, (git_commit **out, const git_commit *commit, unsigned int n), (out, commit, n))
FOLIONEST_LAZY_FUNCTION(FOLIONEST_GIT2, unsigned int, git_commit_parentcount, (const git_commit *commit), (commit))
FOLIONEST_LAZY_FUNCTION(FOLIONEST_GIT2, const char *, git_commit_summary, (git_commit *commit), (commit))
FOLIONEST_LAZY_FUNCTION(FOLIONEST_GIT2, git_time_t, git_commit_time, (const git_commit *commit), (commit))
FOLIONEST_LAZY_FUNCTION(FOLIONEST_GIT2, int, git_commit_tree, (git_tree **tree_out, const git_commit *commit), (tree_out, commit))
FOLIONEST_LAZY_FUNCTION(FOLIONEST_GIT2, void, git_config_free, (git_config *cfg), (cfg))
FOLIONEST_LAZY_FUNCTION(FOLIONEST_GIT2, int, git_config_get_bool, (int *out, const git_config *cfg, const char *name), (out, cfg, name))
FOLIONEST_LAZY_FUNCTION(FOLIONEST_GIT2, int, git_config_get_string_buf, (git_buf *out, const git_config *cfg, const char *name), (out, cfg, name))
FOLIONEST_LAZY_FUNCTION(FOLIONEST_GIT2, int, git_config_set_bool, (git_config *cfg, const char *name, int value), (cfg, name, value))
FOLIONEST_LAZY_FUNCTION(FOLIONEST_GIT2, int, git_config_set_string, (git_config *cfg, const char *name, const char *value), (cfg, name, value))
FOLIONEST_LAZY_FUNCTION(FOLIONEST_GIT2, void, git_diff_free, (git_diff *diff), (diff))
FOLIONEST_LAZY_FUNCTION(FOLIONEST_GIT2, const git_diff_delta *, git_diff_get_delta, (const git_diff *diff, size_t idx), (diff, idx))
FOLIONEST_LAZY_FUNCTION(FOLIONEST_GIT2, int, git_diff_get_stats, (git_diff_stats **out, git_diff *diff), (out, diff))
FOLIONEST_LAZY_FUNCTION(FOLIONEST_GIT2, size_t, git_diff_num_deltas, (const git_diff *diff), (diff))
FOLIONEST_LAZY_FUNCTION(FOLIONEST_GIT2, void, git_diff_stats_free, (git_diff_stats *stats), (stats))
FOLIONEST_LAZY_FUNCTION(FOLIONEST_GIT2, int, git_diff_stats_to_buf, (git_buf *out, const git_diff_stats *stats, git_diff_stats_format_t format, size_t width), (out, stats, format, width))
FOLIONEST_LAZY_FUNCTION(FOLIONEST_GIT2, int, git_diff_tree_to_index, (git_diff **diff, git_repository *repo, git_tree *old_tree, git_index *index, const git_diff_options *opts), (diff, repo, old_tree, index, opts))
FOLIONEST_LAZY_FUNCTION(FOLIONEST_GIT2, int, git_diff_tree_to_tree, (git_diff **diff, git_repository *repo, git_tree *old_tree, git_tree *new_tree, const git_diff_options *opts), (diff, repo, old_tree, new_tree, opts))
FOLIONEST_LAZY_FUNCTION(FOLIONEST_GIT2, int, git_diff_tree_to_workdir_with_index, (git_diff **diff, git_repository *repo, git_tree *old_tree, const git_diff_options *opts), (diff, repo, old_tree, opts))
FOLIONEST_LAZY_FUNCTION(FOLIONEST_GIT2, void, git_error_clear, (void), ())
FOLIONEST_LAZY_FUNCTION(FOLIONEST_GIT2, const git_error *, git_error_last, (void), ())
FOLIONEST_LAZY_FUNCTION(FOLIONEST_GIT2, int, git_index_add, (git_index *index, const git_index_entry *source_entry), (index, source_entry))
FOLIONEST_LAZY_FUNCTION(FOLIONEST_GIT2, int, git_index_add_all, (git_index *index, const git_strarray *pathspec, unsigned int flags, git_index_matched_path_cb callback, void *payload), (index, pathspec, flags, callback, payload))
FOLIONEST_LAZY_FUNCTION(FOLIONEST_GIT2, size_t, git_index_entrycount, (const git_index *index), (index))
FOLIONEST_LAZY_FUNCTION(FOLIONEST_GIT2, void, git_index_free, (git_index *index), (index))
FOLIONEST_LAZY_FUNCTION(FOLIONEST_GIT2, const git_index_entry *, git_index_get_byindex, (git_index *index, size_t n), (index, n))
FOLIONEST_LAZY_FUNCTION(FOLIONEST_GIT2, int, git_index_has_conflicts, (const git_index *index), (index))
FOLIONEST_LAZY_FUNCTION(FOLIONEST_GIT2, int, git_index_remove_all, (git_index *index, const git_strarray *pathspec, git_index_matched_path_cb callback, void *payload), (index, pathspec, callback, payload))
FOLIONEST_LAZY_FUNCTION(FOLIONEST_GIT2, int, git_index_remove_bypath, (git_index *index, const char *path), (index, path))
FOLIONEST_LAZY_FUNCTION(FOLIONEST_GIT2, int, git_index_write, (git_index *index), (index))
FOLIONEST_LAZY_FUNCTION(FOLIONEST_GIT2, int, git_index_write_tree, (git_oid *out, git_index *index), (out, index))
FOLIONEST_LAZY_FUNCTION(FOLIONEST_GIT2, int, git_libgit2_init, (void), ())
FOLIONEST_LAZY_FUNCTION(FOLIONEST_GIT2, void, git_object_free, (git_object *object), (object))
FOLIONEST_LAZY_FUNCTION(FOLIONEST_GIT2, const git_oid *, git_object_id, (const git_object *obj), (obj))
FOLIONEST_LAZY_FUNCTION(FOLIONEST_GIT2, int, git_object_peel, (git_object **peeled, const git_object *object, git_object_t target_type), (peeled, object, target_type))
FOLIONEST_LAZY_FUNCTION(FOLIONEST_GIT2, int, git_odb_hash, (git_oid *out, const void *data, size_t len, git_object_t type), (out, data, len, type))
FOLIONEST_LAZY_FUNCTION(FOLIONEST_GIT2, int, git_oid_equal, (const git_oid *a, const git_oid *b), (a, b))
FOLIONEST_LAZY_FUNCTION(FOLIONEST_GIT2, char *, git_oid_tostr, (char *out, size_t n, const git_oid *id), (out, n, id))
FOLIONEST_LAZY_FUNCTION(FOLIONEST_GIT2, void, git_reference_free, (git_reference *ref), (ref))
FOLIONEST_LAZY_FUNCTION(FOLIONEST_GIT2, int, git_reference_peel, (git_object **out, const git_reference *ref, git_object_t type), (out, ref, type))
FOLIONEST_LAZY_FUNCTION(FOLIONEST_GIT2, const git_oid *, git_reference_target, (const git_reference *ref), (ref))
FOLIONEST_LAZY_FUNCTION(FOLIONEST_GIT2, int, git_repository_config, (git_config **out, git_repository *repo), (out, repo))
FOLIONEST_LAZY_FUNCTION(FOLIONEST_GIT2, void, git_repository_free, (git_repository *repo), (repo))
FOLIONEST_LAZY_FUNCTION(FOLIONEST_GIT2, int, git_repository_head, (git_reference **out, git_repository *repo), (out, repo))
FOLIONEST_LAZY_FUNCTION(FOLIONEST_GIT2, int, git_repository_index, (git_index **out, git_repository *repo), (out, repo))
FOLIONEST_LAZY_FUNCTION(FOLIONEST_GIT2, const char*, git_repository_path, (const git_repository *repo), (repo))
FOLIONEST_LAZY_FUNCTION(FOLIONEST_GIT2, const char*, git_repository_workdir, (const git_repository *repo), (repo))
FOLIONEST_LAZY_FUNCTION(FOLIONEST_GIT2, int, git_repository_init_ext, (git_repository **out, const char *repo_path, git_repository_init_options *opts), (out, repo_path, opts))
FOLIONEST_LAZY_FUNCTION(FOLIONEST_GIT2, int, git_repository_open, (git_repository **out, const char *path), (out, path))
FOLIONEST_LAZY_FUNCTION(FOLIONEST_GIT2, int, git_revparse_single, (git_object **out, git_repository *repo, const char *spec), (out, repo, spec))
FOLIONEST_LAZY_FUNCTION(FOLIONEST_GIT2, void, git_revwalk_free, (git_revwalk *walk), (walk))
FOLIONEST_LAZY_FUNCTION(FOLIONEST_GIT2, int, git_revwalk_new, (git_revwalk **out, git_repository *repo), (out, repo))
FOLIONEST_LAZY_FUNCTION(FOLIONEST_GIT2, int, git_revwalk_next, (git_oid *out, git_revwalk *walk), (out, walk))
FOLIONEST_LAZY_FUNCTION(FOLIONEST_GIT2, int, git_revwalk_push_head, (git_revwalk *walk), (walk))
FOLIONEST_LAZY_FUNCTION(FOLIONEST_GIT2, int, git_revwalk_sorting, (git_revwalk *walk, unsigned int sort_mode), (walk, sort_mode))
FOLIONEST_LAZY_FUNCTION(FOLIONEST_GIT2, void, git_signature_free, (git_signature *sig), (sig))
FOLIONEST_LAZY_FUNCTION(FOLIONEST_GIT2, int, git_signature_now, (git_signature **out, const char *name, const char *email), (out, name, email))
FOLIONEST_LAZY_FUNCTION(FOLIONEST_GIT2, const git_status_entry *, git_status_byindex, (git_status_list *statuslist, size_t idx), (statuslist, idx))
FOLIONEST_LAZY_FUNCTION(FOLIONEST_GIT2, size_t, git_status_list_entrycount, (git_status_list *statuslist), (statuslist))
FOLIONEST_LAZY_FUNCTION(FOLIONEST_GIT2, void, git_status_list_free, (git_status_list *statuslist), (statuslist))
FOLIONEST_LAZY_FUNCTION(FOLIONEST_GIT2, int, git_status_list_new, (git_status_list **out, git_repository *repo, const git_status_options *opts), (out, repo, opts))
FOLIONEST_LAZY_FUNCTION(FOLIONEST_GIT2, const char *, git_tree_entry_name, (const git_tree_entry *entry), (entry))
FOLIONEST_LAZY_FUNCTION(FOLIONEST_GIT2, git_object_t, git_tree_entry_type, (const git_tree_entry *entry), (entry))
FOLIONEST_LAZY_FUNCTION(FOLIONEST_GIT2, int, git_tree_create_updated, (git_oid *out, git_repository *repo, git_tree *baseline, size_t nupdates, const git_tree_update *updates), (out, repo, baseline, nupdates, updates))
FOLIONEST_LAZY_FUNCTION(FOLIONEST_GIT2, void, git_tree_free, (git_tree *tree), (tree))
FOLIONEST_LAZY_FUNCTION(FOLIONEST_GIT2, const git_oid *, git_tree_id, (const git_tree *tree), (tree))
FOLIONEST_LAZY_FUNCTION(FOLIONEST_GIT2, int, git_tree_lookup, (git_tree **out, git_repository *repo, const git_oid *id), (out, repo, id))
FOLIONEST_LAZY_FUNCTION(FOLIONEST_GIT2, int, git_tree_walk, (const git_tree *tree, git_treewalk_mode mode, git_treewalk_cb callback, void *payload), (tree, mode, callback, payload))

// Variadic: each option this program sets is forwarded with its own arguments.
extern "C" int git_libgit2_opts(int option, ...) {
    // C++ has no way to pass an unknown "..." on to another variadic function, so this one is
    // written by hand: it must read each argument with its type and call again. The static pointer
    // is filled on the first call and reused afterwards. Taking its type from the header's
    // declaration keeps the call variadic, as the library's own function expects.
    static const auto real =
        reinterpret_cast<decltype(&git_libgit2_opts)>(folionest::core::lazy_symbol(FOLIONEST_GIT2, "git_libgit2_opts"));
    va_list ap;
    // Starts after `option`, the last named parameter. From here each va_arg takes the next
    // argument and trusts the type it is given; neither the compiler nor the library can notice a
    // mismatch with what the caller passed.
    va_start(ap, option);
    // Each case that reaches the end assigns this, and the default case ends the process, so the
    // initial 0 is not returned in place of an answer from the library.
    int result = 0;
    // The option number alone does not tell the argument types, unlike in libcurl, where the
    // number's range does. Hence one case for each option, with its argument list spelled out.
    switch (option) {
        // Sets where libgit2 looks for configuration files of one level, such as the system or the
        // global one.
        case GIT_OPT_SET_SEARCH_PATH: {
            // The arguments are read into named variables first, because C++ does not fix the
            // order in which the arguments of a call are evaluated. With two va_arg reads inside
            // the call, the path could be taken before the level. The level is an enum in
            // libgit2's interface, and it travels through "..." as an int.
            const int level = va_arg(ap, int);
            // A null path asks libgit2 to go back to its default search path. The caller has to
            // pass it as a pointer; a plain 0 would be an int and not match this read.
            const char* path = va_arg(ap, const char*);
            result = real(option, level, path);
            break;
        }
        // Sets the largest size at which objects of one type are still kept in libgit2's cache;
        // with 0, objects of that type are not cached.
        case GIT_OPT_SET_CACHE_OBJECT_LIMIT: {
            const int type = va_arg(ap, int);
            // The caller must pass a real std::size_t. A plain literal such as 4096 is an int, and
            // where the two types differ in width this read would not match it. As above, the
            // named variables keep type and size in order.
            const std::size_t size = va_arg(ap, std::size_t);
            result = real(option, type, size);
            break;
        }
        // The answer is written through the caller's pointer, which must stay valid during the
        // call; the return value only tells whether the query worked. One argument is read, so
        // there is no order to protect and the read can stand inside the call.
        case GIT_OPT_GET_OWNER_VALIDATION: result = real(option, va_arg(ap, int*)); break;
        // Takes the flag by value, where the query above takes a pointer: nonzero turns on the
        // check that a repository directory belongs to the current user, 0 turns it off. The
        // setting is global to the library, not tied to one repository.
        case GIT_OPT_SET_OWNER_VALIDATION: result = real(option, va_arg(ap, int)); break;
        // Without a known argument list nothing can be forwarded correctly, and returning an error
        // could pass unnoticed if the caller ignores the result. So an option without a case stops
        // the program at its first use. To use another option, add a case that reads its arguments
        // in the order and with the types that libgit2 documents.
        default:
            // Standard error is unbuffered by default, so the message is out before abort, which
            // does not flush streams. It gives the number of the option that needs a case.
            std::fprintf(stderr, "folionest: git_libgit2_opts option %d is not forwarded (core/lazy_git2.cpp)\n", option);
            std::abort();
    }
    // Each va_start needs its va_end in the same function, so the cases leave by break and not by
    // return.
    va_end(ap);
    // The library's own code is handed back unchanged: 0 for success, negative for an error, whose
    // details git_error_last can give.
    return result;
}
