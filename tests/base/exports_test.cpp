// Every function and variable of the library is found by its plain C name,
// as programs that resolve them at load time expect.
#include <dlfcn.h>

#include <gtest/gtest.h>

namespace {

// Function and data symbols are listed together because dlsym resolves both kinds. Every name is
// checked on its own, so one run reports all names that are absent. A name exported only in C++
// mangled form is not found by its plain C spelling and fails here.
const char *const kNames[] = {
    // configuration files
    "g_conf_open", "g_conf_close", "g_conf_sync", "g_conf_read_string", "g_conf_read_int",
    "g_conf_read_boolean", "g_conf_read_float", "g_conf_read_double", "g_conf_write_string",
    "g_conf_write_int", "g_conf_write_boolean", "g_conf_write_float", "g_conf_write_double",
    "g_conf_remove_key", "g_conf_remove_section", "g_conf_register_callback", "g_find_section",
    "g_find_line", "g_conf_new", "g_conf_load", "g_conf_get_section", "g_conf_set_line",
    "g_conf_callback_destroy", "g_conf_make_key", "g_conf_notify", "g_conf_write_file",
    // logging, package name, memory and strings
    "g_log", "g_logv", "g_print", "g_debug_set_level2", "g_debug_get_level",
    "g_debug_set_handler", "g_debug_init", "g_debug_set_level", "test_out", "g_package_set_name",
    "g_package_name", "g_malloc", "g_malloc0", "g_realloc", "g_freep", "g_memdup",
    "g_mem_profile", "g_strdup", "g_strchug", "g_strchomp", "g_strsplit", "g_strfreev",
    "g_strdup_vprintf", "g_strdup_printf", "g_str_has_prefix", "g_str_has_suffix", "g_strpack",
    "g_strncpy", "g_printf_length_bound", "g_vprintf_length",
    // files and file maps
    "g_file_exist", "g_file_exist_path", "g_file_size", "g_file_read_buf", "g_file_write_buf",
    "g_file_remove", "g_file_rename", "g_file_touch", "g_file_copy", "g_file_open",
    "g_file_close", "g_file_read", "g_file_write", "g_file_seek", "g_file_truncate",
    "g_file_lock_read", "g_file_lock_write", "g_file_unlock", "g_file_map", "g_file_remap",
    "g_file_unmap", "g_file_map_get_addr", "g_file_map_sync", "g_file_map_page_size",
    "g_file_map_mmap", "g_file_map_munmap",
    // lists, hash tables, callback lists and modules
    "g_list_node_new", "g_list_append", "g_list_prepend", "g_list_insert",
    "g_list_insert_before", "g_list_remove", "g_list_remove_link", "g_list_delete_link",
    "g_list_free", "g_list_copy", "g_list_reverse", "g_list_find", "g_list_index", "g_list_nth",
    "g_list_first", "g_list_last", "g_list_length", "g_list_foreach", "g_hash_new",
    "g_hash_insert", "g_hash_find", "g_hash_remove", "g_hash_count", "g_hash_free", "g_hash_str",
    "g_hash_str_equal", "g_hash_int", "g_hash_int_equal", "g_hash_direct", "g_hash_direct_equal",
    "g_callback_new", "g_callback_free", "g_callback_add", "g_callback_remove",
    "g_callback_execute", "g_module_init", "g_module_cleanup", "g_module_callback_destroy",
    "g_module_callback_register", "g_module_callback_cancel", "g_module_callback_execute",
    // threads, mutexes and events
    "g_thread_create", "g_thread_wait", "g_thread_cancel", "g_thread_self", "g_thread_free",
    "g_thread_check_same", "g_thread_set_priority", "g_thread_mutex_new", "g_thread_mutex_free",
    "g_thread_mutex_lock", "g_thread_mutex_trylock", "g_thread_mutex_unlock",
    "g_thread_event_new", "g_thread_event_free", "g_thread_event_wait",
    "g_thread_event_wait_timeout", "g_thread_event_signal", "g_thread_event_broadcast",
    // the timer thread
    "g_timer_init", "g_timer_cleanup", "g_timer_enable", "g_add_timer", "g_add_timer_ex",
    "g_remove_timer", "g_set_timer", "g_set_timer_callback", "g_timer_check", "g_start_ticks",
    "g_get_ticks", "g_delay", "g_timer_pid", "g_alarm_interval", "g_alarm_callback",
    // DES and base64, with the DES tables
    "g_crypt_des_encrypt", "g_crypt_des_decrypt", "g_crypt_d3des_encrypt",
    "g_crypt_d3des_decrypt", "g_crypt_base64_encode", "g_crypt_base64_decode", "ip", "fp", "e",
    "pc1", "pc2", "rotate", "s_box", "p32",
    // URL streams and the file module
    "URL_module_file", "url_errno", "url_newline_code", "url_lib_version", "url_add_module",
    "url_add_modules", "url_check_type", "url_open", "url_read", "url_safe_read", "url_nread",
    "url_gets", "url_readline", "url_fgetc", "url_seek", "url_tell", "url_skip", "url_rewind",
    "url_set_readlimit", "alloc_url", "url_close", "url_expand_home_dir",
    "url_unexpand_home_dir", "url_strerror", "url_dump", "url_file_name_check", "url_file_open",
    // sockets and HTTP
    "open_socket", "socket_write", "socket_shutdown", "socket_fdopen", "socket_fgets",
    "socket_fgetc", "socket_fread", "socket_fwrite", "socket_fclose", "socket_fflush",
    "url_http_name_check", "url_http_open", "url_http_open_with_offset", "url_internal_sock",
    "URL_module_http", "url_http_proxy_host", "url_http_proxy_port", "url_user_agent",
    // queues and ring buffers
    "g_queue_new", "g_queue_free", "g_queue_empty", "g_queue_count", "g_queue_enqueue",
    "g_queue_dequeue", "g_queue_first", "g_queue_last", "g_queue_insert", "g_queue_remove",
    "g_queue_delete", "g_queue_clear", "g_queue_foreach", "g_queue_foreach_reverse",
    "g_fifo_new", "g_fifo_free", "g_fifo_put", "g_fifo_get", "g_fifo_flush", "g_fifo_empty",
    "g_fifo_full", "g_fifo_count", "g_fifo_avail", "g_fifo_size",
    // directories and system figures
    "g_dir_exist", "g_dir_list", "g_dir_list_free", "g_mkdir", "g_rmdir", "g_scandir",
    "g_sys_lock_memory", "g_sys_unlock_memory", "g_sys_get_filesystem_usage", "g_sys_cpu_load",
    "g_sys_mem_use",
    // periodic timeouts
    "g_timeout_new", "g_timeout_free", "g_timeout_set_priority",
};

// The library is loaded afresh through dlopen, so every lookup goes through its dynamic symbol
// table rather than through whatever the test binary itself was linked against.
TEST(ExportsTest, EveryNameResolvesInTheSharedLibrary) {
    // RTLD_NOW binds all of the library's own undefined references at load time, so an unresolved
    // dependency fails here instead of at a first call. RTLD_LOCAL keeps its symbols out of the
    // global scope, so the lookups below see only this handle.
    void *library = dlopen(BASIS_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    // Without a handle no lookup can mean anything, so the test stops here. The dlerror text says
    // whether the file was missing or a dependency failed to bind.
    ASSERT_NE(library, nullptr) << dlerror();
    for (const char *name : kNames) {
        // EXPECT rather than ASSERT keeps the loop going after a failure, and the streamed name
        // shows which symbol dlsym returned null for.
        EXPECT_NE(dlsym(library, name), nullptr) << name;
    }
    // The package name is an array of 21 bytes, empty until set.
    const char *package = (const char *)dlsym(library, "g_package_name");
    // For a data symbol dlsym returns the address of the object itself, so the cast pointer reads
    // the array's bytes directly without any dereference of a stored pointer.
    ASSERT_NE(package, nullptr);
    // Only the first byte is checked, since an empty C string is fully described by a leading
    // terminator.
    EXPECT_EQ(package[0], '\0');
    // The version text of the URL streams.
    const char *const *version = (const char *const *)dlsym(library, "url_lib_version");
    // Here the symbol is a pointer variable, so dlsym yields the address of that pointer, and one
    // dereference is needed to reach the characters.
    ASSERT_NE(version, nullptr);
    // The comparison is exact, so any other version text fails the test.
    EXPECT_STREQ(*version, "1.9.5");
    // After dlclose the package and version pointers point into unloaded memory, so they are used
    // only before this call.
    dlclose(library);
}

} // namespace
