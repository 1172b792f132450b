/* The display table: the process-wide answer to every monitor and window
 * question (which monitors exist, their names, rectangles, modes, sizes and
 * EDID, the windows' client rectangles and the active window). */
#ifndef PLATFORM_DISPLAY_H
#define PLATFORM_DISPLAY_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define PLATFORM_DISPLAY_MAX_MONITORS 16
#define PLATFORM_DISPLAY_MAX_WINDOWS 64
#define PLATFORM_DISPLAY_NAME_SIZE 32
#define PLATFORM_DISPLAY_FRIENDLY_NAME_SIZE 64
#define PLATFORM_DISPLAY_ID_SIZE 256
#define PLATFORM_DISPLAY_EDID_SIZE 512

/* A rectangle in desktop pixels; right and bottom lie just outside it. */
typedef struct platform_rect_t {
  int32_t left;
  int32_t top;
  int32_t right;
  int32_t bottom;
} platform_rect_t;

typedef struct platform_monitor_t {
  uint64_t handle; /* non-zero, unique within the table */
  /* The adapter device name, "\\.\DISPLAY1", "\\.\DISPLAY2", ... */
  char adapter_device_name[PLATFORM_DISPLAY_NAME_SIZE];
  char friendly_name[PLATFORM_DISPLAY_FRIENDLY_NAME_SIZE];
  /* Device-interface name and device instance id, upper-case, built from the
   * EDID's manufacturer and product code and the connector, e.g.
   * "\\?\DISPLAY#ABC1234#CARD0-DP-1#..." and "DISPLAY\ABC1234\CARD0-DP-1". */
  char device_interface_name[PLATFORM_DISPLAY_ID_SIZE];
  char device_instance_id[PLATFORM_DISPLAY_ID_SIZE];
  uint32_t active;              /* 1 when part of the desktop */
  uint32_t mirroring;           /* 1 when it mirrors another monitor */
  uint32_t primary;             /* 1 for the primary monitor */
  uint32_t internal;            /* 1 for a built-in panel (eDP, LVDS, DSI) */
  platform_rect_t desktop_rect; /* the monitor's part of the desktop */
  platform_rect_t work_rect;    /* the desktop rectangle less task bars */
  uint32_t mode_width;          /* current mode, pixels */
  uint32_t mode_height;
  uint32_t mode_refresh_hz; /* 0 when unknown */
  uint32_t width_mm;        /* physical size, 0 when unknown */
  uint32_t height_mm;
  uint32_t edid_size; /* bytes used in edid, 0 when none */
  uint8_t edid[PLATFORM_DISPLAY_EDID_SIZE];
} platform_monitor_t;

typedef struct platform_window_t {
  uint64_t handle;             /* non-zero */
  platform_rect_t client_rect; /* the client area in desktop coordinates */
} platform_window_t;

/* What monitor_from_* answers when nothing contains the point or window. */
typedef enum platform_monitor_default_t {
  PLATFORM_MONITOR_DEFAULT_NULL = 0,
  PLATFORM_MONITOR_DEFAULT_PRIMARY = 1,
  PLATFORM_MONITOR_DEFAULT_NEAREST = 2
} platform_monitor_default_t;

/* The number of monitors of the table. Until a table is set, the table holds
 * the system's connected monitors (their mode, EDID size and name, internal
 * panels marked; laid out left to right from (0, 0), the primary first) or,
 * when there are none, one primary monitor of 1920x1080 pixels and 527x296
 * mm, and no windows. On POSIX the monitors are the connected DRM connectors
 * under /sys/class/drm (eDP, LVDS and DSI internal); on Windows the display
 * devices and monitors the system lists, with their EDID. */
size_t platform_display_monitor_count(void);

/* Copies the monitor at index (0 = the primary) into out. Returns 0, or -1
 * when the index is out of range or out is null. */
int platform_display_monitor_at(size_t index, platform_monitor_t* out);

/* Copies the monitor with this handle into out. Returns 0, or -1 when no
 * monitor has it. */
int platform_display_monitor_by_handle(uint64_t handle, platform_monitor_t* out);

/* The handle of the monitor whose desktop rectangle contains the point, else
 * as the fallback says (0 for NULL). */
uint64_t platform_display_monitor_from_point(int32_t x, int32_t y, platform_monitor_default_t fallback);

/* The handle of the monitor sharing the largest area with the window's client
 * rectangle, else as the fallback says; 0 for a window not in the table. */
uint64_t platform_display_monitor_from_window(uint64_t window, platform_monitor_default_t fallback);

/* Copies the window with this handle into out. Returns 0, or -1 when it is
 * not in the table. */
int platform_display_window(uint64_t window, platform_window_t* out);

/* The active window's handle, 0 when none. */
uint64_t platform_display_active_window(void);

/* Replaces the monitors (at most PLATFORM_DISPLAY_MAX_MONITORS, copied; the
 * first primary one, else the first, becomes index 0). Windows are kept.
 * Returns 0, or -1 (changing nothing) for a count above the maximum, a
 * null array with a non-zero count, or a zero or repeated handle. */
int platform_display_set_monitors(const platform_monitor_t* monitors, size_t count);

/* Replaces the windows (at most PLATFORM_DISPLAY_MAX_WINDOWS) and the active
 * window (0 for none, else one of the given handles). Returns 0, or -1
 * (changing nothing) on bad arguments as for the monitors. */
int platform_display_set_windows(const platform_window_t* windows, size_t count, uint64_t active_window);

/* Goes back to the defaults: monitors read again from the system, no windows. */
void platform_display_reset(void);

/* Builds the default monitors from a DRM class folder (normally
 * "/sys/class/drm") into out (room for max entries); returns how many. Used
 * by the POSIX defaults and by tests with a folder of their own; 0 on
 * Windows, which has no such folder. */
size_t platform_display_read_drm(const char* drm_folder, platform_monitor_t* out, size_t max);

/* Fills out with the headless fallback monitor. */
void platform_display_headless_monitor(platform_monitor_t* out);

#ifdef __cplusplus
}
#endif

#endif
