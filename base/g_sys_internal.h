/* Private to libbasis and its tests: the /proc readers with the file to read
 * as an argument, so that tests can give them files of every layout. */
#ifndef G_SYS_INTERNAL_H
#define G_SYS_INTERNAL_H

#ifdef __cplusplus
extern "C" {
#endif

/* g_sys_cpu_load on a file in the layout of /proc/stat. */
int g_sys_cpu_load_from(const char *stat_path, int cpu);
/* g_sys_mem_use on a file in the layout of /proc/meminfo. */
int g_sys_mem_use_from(const char *meminfo_path);

#ifdef __cplusplus
}
#endif

#endif /* G_SYS_INTERNAL_H */
