/*
 * Keeps two constant tables of environment variable names and makes the compiler check them
 * against the settings. any_name splits a row's list of names, is_library_read and
 * is_declared_setting look one name up, and the two consteval functions near the end combine these
 * for the static_asserts. All of it is constant data and constant evaluation: there is no mutable
 * state, nothing to set up and no order of calls. A clash of names therefore stops the build of
 * each source that includes this header, instead of showing up in a running program.
 */
#pragma once
// The environment variables the product does not read itself, declared once: those the libraries it links
// read on their own (what each does and what the node does about it), and the secrets it keeps from the
// programs it starts. docs/settings.md's "Library reads" and "Kept from other programs" sections are
// printed from these lines (`velk_node --settings`), as its settings tables are from common/settings_table.h;
// the secret list of common/process is derived from the declarations marked `.secret()`. A name is
// declared in one place only: the compiler refuses a library read or a kept name that is also a setting.

#include <string_view>

#include "common/settings_registry.h"

namespace common {

// One row stands for a group of variables that share a reader and a treatment, so one sentence
// covers them all. The views point into string literals, which live as long as the program; a row
// owns no text, and one built from a temporary string would dangle.
struct LibraryRead {
    // The separator is exactly a comma and a space, since any_name looks for those two characters:
    // "TMP,TEMP" would count as one name and the checks below would miss both. Letter case counts,
    // so `all_proxy` and `ALL_PROXY` are listed separately.
    std::string_view names;     // separated by ", "
    // No check looks at this text, so a variable mentioned here, as `LANG` is in the ICU row, is
    // not declared by that.
    std::string_view read_by;   // the library, and when it reads them
    // What the node does: "kept: ..." (the library acts on them) or "ignored: ...".
    std::string_view handling;
};

// The pieces join into one text, and its line breaks come from the `\n` marks, not from the layout
// here. The libraries in the brackets are written by hand and not derived from the rows, so a row
// for a new library may need a word here too.
inline constexpr std::string_view LIBRARY_READS_INTRO =
    "Variables the libraries the programs link read themselves (the C and C++ libraries and the modules\n"
    "they load, the dynamic loader, libcurl, OpenSSL, SQLite, ICU, and the desktop node's GTK with what it\n"
    "loads: GLib, X11, fonts, the indicator, GL). The node does not read them; this table says what they\n"
    "do and what the node does about it. \"ignored\" means the node does not let the library act on it.";

// The array takes its size from its rows and the checks loop over it, so a new row is checked with
// no other change. Its handling begins with "kept:" or "ignored:"; SSLKEYLOGFILE is the one row
// that is ignored. A name that becomes a setting has to leave this table in the same change, or
// declared_once fails. Several rows rest on behaviour found elsewhere, such as the root locale in
// `common/text` or the tray setting `LC_NUMERIC` back, and have to be reread when that changes.
inline constexpr LibraryRead LIBRARY_READS[] = {
    {"TMPDIR, TMP, TEMP, TEMPDIR", "the standard library (`std::filesystem::temp_directory_path`, tried in this order before `/tmp`)", "kept: the temporary folder of the host sandbox form's scratch /tmp when `/var/tmp` is not writable, the code executor's work folders, the browser's profiles and the browser tester's screenshots, the updater's downloads, DWG conversions, vision and audio scratch files, the tray's icons; copied into the programs the node starts"},
    {"http_proxy, https_proxy, HTTPS_PROXY, all_proxy, ALL_PROXY, no_proxy, NO_PROXY", "libcurl", "kept: every outgoing call follows them (peers, bootstrap, updates, the web, cloud and memory services); the upper-case `HTTP_PROXY` is ignored by libcurl"},
    {"LC_ALL, LC_MESSAGES", "ICU (its default locale, with `LANG`, the first time text is cased, cut or normalised)", "kept: nothing the node computes follows them, since `common/text` cases and normalises in the root locale"},
    {"TZ", "the C library (inside itself, the first time a local time is made)", "kept: the local time: the hours of `VELK_SCHEDULE_START` and `VELK_SCHEDULE_END`, the local timestamps of the pipeline's state, the toolkit's files and the updater, the dates of the answer engines, the node's registration time"},
    {"LOCALDOMAIN, RES_OPTIONS, RESOLV_ADD_TRIM_DOMAINS, RESOLV_HOST_CONF, RESOLV_MULTI, RESOLV_OVERRIDE_TRIM_DOMAINS, RESOLV_REORDER", "the C library's resolver (inside itself, the first time a host name is looked up)", "kept: the machine's search domain and resolver options over `/etc/resolv.conf` and `/etc/host.conf`; every host name the programs look up (peers, the bootstrap, the web, the services) follows them"},
    {"LOCPATH, GCONV_PATH", "the C library (inside itself, as it loads a locale's files or a character-set converter)", "kept: the folders of the machine's locale files and character-set converters; nothing the node computes follows a locale (`common/text` works in the root locale)"},
    {"LC_ADDRESS, LC_COLLATE, LC_IDENTIFICATION, LC_MEASUREMENT, LC_MONETARY, LC_NAME, LC_NUMERIC, LC_PAPER, LC_TELEPHONE, LC_TIME", "the C library (`setlocale`, as GTK sets the desktop node's locale from the environment when the tray starts)", "kept: the toolkit's own dates, names and sorting in the tray's dialogs follow them; the tray sets `LC_NUMERIC` back to the C locale as it starts, so no number the node writes or reads follows a decimal comma"},
    {"DISPLAY, WAYLAND_DISPLAY", "GTK (velk/tray)", "kept: the display the tray module opens; without one the node asks for a wallet on the console and runs headless"},
    {"LD_LIBRARY_PATH", "the dynamic loader", "kept: where the tray module's indicator library and the tray module opened by name are looked for first"},
    {"SSLKEYLOGFILE", "libcurl (with OpenSSL)", "ignored: libcurl would write every TLS session key to that file, which opens every recorded connection of the node; the HTTP clients remove it from the environment before main starts (one line on standard error says so), and the programs the node starts never get it"},
    {"OPENSSL_CONF", "OpenSSL", "kept: the OpenSSL configuration file (the system's when unset), the operator's to choose"},
    {"SQLITE_TMPDIR", "SQLite", "kept: where SQLite puts its temporary files (else `TMPDIR`'s folder)"},
    {"OPENSSL_ia32cap", "OpenSSL", "kept: masks the processor features OpenSSL's own code uses (a diagnostic knob; results do not change)"},
    {"GNUTLS_CPUID_OVERRIDE, GNUTLS_DEBUG_LEVEL, GNUTLS_NO_EXPLICIT_INIT, GNUTLS_NO_IMPLICIT_INIT, GNUTLS_SYSTEM_PRIORITY_FAIL_ON_INVALID, GNUTLS_SYSTEM_PRIORITY_FILE", "GnuTLS (loaded with libcurl's own dependencies, when it starts)", "kept: GnuTLS's start-up, diagnostics and system priority file; the node's TLS connections go through libcurl's OpenSSL, not GnuTLS"},
    {"NETTLE_FAT_OVERRIDE, NETTLE_FAT_VERBOSE", "Nettle (under GnuTLS)", "kept: which processor-specific code Nettle picks, and whether it says so"},
    {"P11_KIT_DEBUG, P11_KIT_STRICT", "p11-kit (under GnuTLS)", "kept: p11-kit's diagnostics"},
    {"ACC_DEVICE_NUM, ACC_DEVICE_TYPE, ACC_PROFLIB, GOMP_CPU_AFFINITY, GOMP_DEBUG, GOMP_OPENACC_DIM, GOMP_SPINCOUNT, GOMP_STACKSIZE, OMP_AFFINITY_FORMAT, OMP_ALLOCATOR, OMP_CANCELLATION, OMP_DEFAULT_DEVICE, OMP_DISPLAY_AFFINITY, OMP_DISPLAY_ENV, OMP_DYNAMIC, OMP_MAX_ACTIVE_LEVELS, OMP_MAX_TASK_PRIORITY, OMP_NESTED, OMP_NUM_TEAMS, OMP_NUM_THREADS, OMP_PLACES, OMP_PROC_BIND, OMP_SCHEDULE, OMP_STACKSIZE, OMP_TARGET_OFFLOAD, OMP_TEAMS_THREAD_LIMIT, OMP_THREAD_LIMIT, OMP_WAIT_POLICY", "the OpenMP runtime (libgomp, which Tesseract brings into the programs with the OCR tools)", "kept: how many threads, placed where, Tesseract's parallel loops use when it reads text from an image"},
    {"DOTPRODUCT", "Tesseract", "kept: which processor-specific dot-product code the OCR engine uses (results do not change)"},
    {"CHARSET, LANGUAGE, LC_CTYPE", "GLib and fontconfig (the desktop node's toolkit, with `LANG`, `LC_ALL` and `LC_MESSAGES`)", "kept: the character set GLib assumes for file names, the language of the toolkit's own texts (the stock buttons of the tray's dialogs) and the language fonts are chosen for; the node's own texts do not follow them"},
    {"XDG_CACHE_HOME, XDG_CONFIG_DIRS, XDG_CONFIG_HOME, XDG_DATA_DIRS, XDG_DATA_HOME, XDG_RUNTIME_DIR", "GLib, GIO and fontconfig (the desktop node's toolkit)", "kept: where the toolkit finds its settings, themes, icon themes, fonts and font cache; the node's own files stay under `~/.velk` and `VELK_HOME` whatever they say; a desktop helper the node starts (the browser, the opener) gets them too"},
    {"G_DEBUG, G_ENABLE_DIAGNOSTIC, G_MESSAGES_DEBUG, G_MESSAGES_PREFIXED, G_SLICE, GOBJECT_DEBUG, G_DBUS_DEBUG", "GLib, GObject and GIO (the desktop node's toolkit)", "kept: the toolkit's diagnostics on standard error and its allocator; `G_DEBUG=fatal-warnings` makes a toolkit warning end the desktop node, an operator's choice when debugging; the node's own log does not follow them"},
    {"GIO_EXTRA_MODULES, GIO_MODULE_DIR, GIO_USE_VFS, G_RESOURCE_OVERLAYS, GTK_USE_PORTAL", "GIO (the desktop node's toolkit)", "kept: the folders GIO loads its modules from, its file-system layer, overlays of its built-in resources and whether files are opened through the desktop portal; what they load runs inside the desktop node, so, as with `LD_LIBRARY_PATH`, they are the operator's"},
    {"DBUS_SESSION_BUS_ADDRESS", "GIO's D-Bus client (the tray's indicator and its menu)", "kept: the session bus the tray icon and its menu are published on; without one (a bare X server) the indicator library warns on standard error, no panel shows the icon and the node serves on; a desktop helper the node starts gets it too"},
    {"SNAP", "the indicator library (libayatana-appindicator)", "kept: inside a snap package, the package's folder the indicator puts before the icon folders it is given"},
    {"DBUSMENU_TEXT_DIRECTION", "libdbusmenu (the tray's menu)", "kept: the text direction the menu is published with (else the toolkit's)"},
    {"DESKTOP_AUTOSTART_ID, DESKTOP_STARTUP_ID, GDK_BACKEND, GDK_CORE_DEVICE_EVENTS, GDK_DPI_SCALE, GDK_GL, GDK_NATIVE_WINDOWS, GDK_RENDERING, GDK_SCALE, GDK_SYNCHRONIZE", "GDK 3 (velk/tray)", "kept: the windowing backend (the tests set `x11`), the windows' scale, GDK's GL and rendering choices, and the start-up notice of the session that started the node"},
    {"GTK3_MODULES, GTK_MODULES, GTK_CSS_DEBUG, GTK_DEBUG, GTK_SLOWDOWN, GTK_THEME", "GTK 3 (velk/tray)", "kept: the theme of the tray's menu and dialogs, GTK's diagnostics, and the modules GTK loads into the desktop node (an accessibility or theme module: the operator's, as with `LD_LIBRARY_PATH`)"},
    {"NO_AT_BRIDGE", "the accessibility bridge GTK loads (libatk-bridge)", "kept: `1` keeps the tray's windows off the accessibility bus (the tests set it: a bare X server has none)"},
    {"GDK_PIXBUF_DISABLE_TWO_STEP_SCALER, GDK_PIXBUF_MODULE_FILE", "gdk-pixbuf (the tray's icons)", "kept: the image loaders the tray's icons are read with, and how they are scaled"},
    {"CAIRO_DEBUG, HB_SHAPER_LIST, PANGOCAIRO_BACKEND, PIXMAN_DISABLE", "cairo, HarfBuzz, Pango and pixman (what GTK draws with)", "kept: how the tray's menu and dialogs are drawn and their texts shaped: diagnostics and processor-specific code"},
    {"FC_DEBUG, FC_LANG, FONTCONFIG_FILE, FONTCONFIG_PATH, FONTCONFIG_SYSROOT, FONTCONFIG_USE_MMAP, FREETYPE_PROPERTIES", "fontconfig and FreeType (the tray's texts)", "kept: the font configuration and the font renderer's properties the tray's texts are set with"},
    {"EXPAT_ACCOUNTING_DEBUG, EXPAT_ENTITY_DEBUG, EXPAT_ENTROPY_DEBUG", "expat (under fontconfig and Mesa, as they read their XML configuration)", "kept: expat's diagnostics on standard error"},
    {"XAUTHORITY, XENVIRONMENT, XKB_DEBUG, XKB_DISABLE, XLIBBUFFERSIZE, XLIB_SKIP_ARGB_VISUALS, _XKB_OPTIONS_ENABLE", "Xlib and libXau (the X display GTK opens)", "kept: the authority file that admits the desktop node to the X server, its resource file, Xlib's buffer and visuals, and the keyboard extension; a desktop helper the node starts gets `XAUTHORITY` too"},
    {"__GLVND_ABORT_ON_APP_ERROR, __GLVND_APP_ERROR_CHECKING, __GLX_FORCE_VENDOR_LIBRARY_0, __GLX_VENDOR_LIBRARY_NAME, __GL_SINGLETHREADED", "libglvnd's GLX (loaded as GDK opens the X display)", "kept: which vendor's GL library serves the display, and its error checks; GDK only asks GL which visual its windows get: the tray draws with cairo, not GL"},
    {"LIBGL_ALWAYS_INDIRECT, LIBGL_ALWAYS_SOFTWARE, LIBGL_DEBUG, LIBGL_DRI2_DISABLE, LIBGL_DRI3_DISABLE, LIBGL_DRIVERS_DIR, LIBGL_DRIVERS_PATH, MESA_GLES_VERSION_OVERRIDE, MESA_GLSL_VERSION_OVERRIDE, MESA_GL_VERSION_OVERRIDE, MESA_LOADER_DRIVER_OVERRIDE, SWRAST_NO_PRESENT", "Mesa's GLX and driver loader (for that question)", "kept: which GL driver Mesa loads, from where, and what it reports; nothing the node draws or computes follows them"},
    {"D3D12_DEBUG, D3D12_VIDEO_ENC_ASYNC, D3D12_VIDEO_ENC_ASYNC_DEPTH, D3D12_VIDEO_ENC_CBR_FORCE_VBV_EQUAL_BITRATE, D3D12_VIDEO_ENC_FALLBACK_RATE_CONTROL_CONFIG, D3D12_VIDEO_ENC_FALLBACK_SLICE_CONFIG, D3D12_VIDEO_ENC_METADATA_BUFFERS_COUNT, DRAW_USE_LLVM, GALLIUM_DDEBUG, GALLIUM_DRIVER, GALLIUM_DUMP_CPU, GALLIUM_NOOP, GALLIUM_NOSSE, GALLIUM_OVERRIDE_CPU_CAPS, GALLIUM_PRINT_OPTIONS, GALLIUM_TESTS, GALLIUM_TRACE, GALLIVM_PERF, LP_CL, LP_NATIVE_VECTOR_WIDTH, LP_NUM_THREADS, LP_PERF, R600_NIR_DEBUG", "Mesa's Gallium drivers (the software driver llvmpipe, for that question)", "kept: the driver's choice, threads, processor features and diagnostics; nothing the node draws or computes follows them"},
    {"allow_draw_out_of_order, allow_extra_pp_tokens, allow_glsl_120_subset_in_110, allow_glsl_builtin_const_expression, allow_glsl_builtin_variable_redeclaration, allow_glsl_compat_shaders, allow_glsl_cross_stage_interpolation_mismatch, allow_glsl_extension_directive_midshader, allow_glsl_relaxed_es, allow_higher_compat_version, allow_invalid_glx_destroy_window, allow_rgb10_configs, always_have_depth_buffer, block_on_depleted_buffers, disable_arb_gpu_shader5, disable_blend_func_extended, disable_glsl_line_continuations, disable_uniform_array_resize, do_dce_before_clip_cull_analysis, force_compat_profile, force_compat_shaders, force_direct_glx_context, force_gl_map_buffer_synchronized, force_gl_names_reuse, force_gl_renderer, force_gl_vendor, force_glsl_abs_sqrt, force_glsl_extensions_warn, force_glsl_version, force_integer_tex_nearest, force_protected_content_check, glsl_correct_derivatives_after_discard, glsl_ignore_write_to_readonly_var, glsl_zero_init, glthread_nop_check_framebuffer_status, glx_extension_override, ignore_map_unsynchronized, indirect_gl_extension_override, keep_native_window_glx_drawable, mesa_extension_override, mesa_glthread, mesa_no_error, override_vram_size, pp_celshade, pp_jimenezmlaa, pp_jimenezmlaa_color, pp_noblue, pp_nogreen, pp_nored, transcode_astc, transcode_etc, vblank_mode, vs_position_always_invariant, vs_position_always_precise", "Mesa's driver configuration (each option of its configuration files may be set by a variable of the option's name)", "kept: the GL driver's options; nothing the node draws or computes follows them"},
    {"AS_SECURE_LOG_FILE, LLVM_OVERRIDE_PRODUCER, bar", "LLVM 15 (loaded by Mesa's llvmpipe; read as the library starts)", "kept: options of LLVM's code generator, which nothing the node draws or computes uses"},
    {"SYSTEMD_BYPASS_USERDB, SYSTEMD_LOG_COLOR, SYSTEMD_LOG_LEVEL, SYSTEMD_LOG_LOCATION, SYSTEMD_LOG_TARGET, SYSTEMD_LOG_TID, SYSTEMD_LOG_TIME, SYSTEMD_NSS_BYPASS_SYNTHETIC, SYSTEMD_NSS_DYNAMIC_BYPASS, SYSTEMD_ONLY_USERDB", "systemd's user database module (nss-systemd, which the C library loads for a user lookup as `/etc/nsswitch.conf` says)", "kept: which user databases answer the user lookups of the runner's launcher (the unused uids `VELK_SANDBOX_UID` hands out, a user's home) and that module's diagnostics"},
};

// A kept name may be neither a setting nor a library read, and each row of the table below has to
// call `.secret()`; declared_once refuses the table otherwise. The rows are of type Setting but
// are not part of SETTINGS, so a loop over SETTINGS passes them by and the checks have to visit
// this table on its own.
inline constexpr std::string_view KEPT_INTRO =
    "Secrets the product never reads, but keeps from every program it starts that the system did not\n"
    "write (the secret list of common/process).";

// Declared as settings are, so that their rows print alike; nothing reads them through the registry.
inline constexpr Setting KEPT_FROM_PROGRAMS[] = {
    text("ANTHROPIC_API_KEY", "", "nothing: kept from other programs").secret().help("the Claude vision provider (tools/vision_providers_cloud) takes its key only from the `ANTHROPIC_API_KEY=` line of `~/ai_brain/.env`, never from the environment"),
    text("GITHUB_TOKEN", "", "nothing: kept from other programs").secret().help("the GitHub token of `git` and `gh` on this machine"),
};

// Goes by the flag and not by the words of the help text. It has to stay constexpr, since
// declared_once calls it during compilation.
constexpr bool marked_secret(const Setting& s) { return s.is_secret; }

// Calls `fn` with each of the ", "-separated names of `list` until it returns true; whether one did.
template <typename Fn>
constexpr bool any_name(std::string_view list, Fn fn) {
    // An empty list never enters the loop: fn is not called and the answer is false. Each turn
    // cuts one name off the front, so the view shrinks until the loop ends.
    while (!list.empty()) {
        // For "TMPDIR, TMP, TEMP, TEMPDIR" this is 6 at first: fn gets the six characters TMPDIR,
        // and the rest starts at 8, with TMP.
        const std::size_t comma = list.find(", ");
        // At the last name `comma` is npos, and substr(0, npos) is the whole rest, so that name
        // needs no case of its own. A true from fn ends the search at once and later names are not
        // visited.
        if (fn(list.substr(0, comma))) return true;
        // The npos test is needed because npos + 2 wraps round to 1: without it the last name
        // TEMPDIR would come back as EMPDIR, then as MPDIR, and so on. A list that ends in ", "
        // yields no empty name, as the rest is then empty.
        list = comma == std::string_view::npos ? std::string_view() : list.substr(comma + 2);
    }
    return false;
}

// Plain loops: the compiler runs these over every library-read name, within its budget of steps.
constexpr bool is_declared_setting(std::string_view name) {
    // The lengths are compared first, which settles a pair of unequal length without a look at the
    // characters and saves steps of the compiler's budget. The result is an exact match in which
    // letter case counts.
    for (const Setting& s : SETTINGS)
        if (s.name.size() == name.size() && s.name == name) return true;
    return false;
}
constexpr bool is_library_read(std::string_view name) {
    // Comparing whole names matters: a plain search of the row's text would find TMP inside
    // TMPDIR. The lambda can hold `name` by reference because any_name has finished with it before
    // this function returns.
    for (const LibraryRead& r : LIBRARY_READS)
        if (any_name(r.names, [&](std::string_view n) { return n == name; })) return true;
    return false;
}

namespace library_reads_detail {
// Being consteval, it cannot be called at run time and leaves the whole cost with the compiler. It
// returns false at the first clash without telling which name it was, so look first at the names
// just added to the settings or to either table.
consteval bool declared_once() {
    // is_declared_setting can be passed as it is, since it takes one name and returns a bool. One
    // clash is enough: were `TZ` a setting too, its row would make any_name true and the whole
    // check false.
    for (const LibraryRead& r : LIBRARY_READS)
        if (any_name(r.names, is_declared_setting)) return false;
    // Three refusals in one: the name is a setting, it is a library read, or its row lacks the
    // secret flag. GITHUB_TOKEN passes, since no setting and no library row has that name and its
    // row calls `.secret()`. Without the last test a row could stand in this table and still be
    // absent from the secret list, which goes by that mark.
    for (const Setting& k : KEPT_FROM_PROGRAMS)
        if (is_declared_setting(k.name) || is_library_read(k.name) || !marked_secret(k)) return false;
    return true;
}
// A secret is declared one way, `.secret()`: a help text that writes the page's mark itself would be a
// second way, which the secret list does not follow.
consteval bool secrets_marked_by_their_declaration() {
    // The search is for the word with its stars; the plain word secret may stand in a help text.
    for (const Setting& s : SETTINGS)
        if (s.help_text.find("*secret*") != std::string_view::npos) return false;
    // The kept rows need a pass of their own, as they are not in SETTINGS. The library rows get
    // none: LibraryRead has no secret flag that a written mark could stand in for.
    for (const Setting& s : KEPT_FROM_PROGRAMS)
        if (s.help_text.find("*secret*") != std::string_view::npos) return false;
    return true;
}
}  // namespace library_reads_detail

// The condition joins the settings with both tables of this header, so an edit to any of the three
// can set it off, even one made far from here. It is evaluated again in each source that includes
// the header.
static_assert(library_reads_detail::declared_once(),
              "a name is a setting and a library read or kept name, or a kept name is not marked *secret*");
// Kept apart from the first check so that the message can name its single cause.
static_assert(library_reads_detail::secrets_marked_by_their_declaration(),
              "a help text writes *secret* itself: declare the setting `.secret()`");

}  // namespace common
