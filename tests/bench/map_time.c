/* Milliseconds from starting a program until the X server maps its first top-level window.
 * Usage: map_time PROGRAM [ARGS...] (on a display without a window manager, so top-level windows
 * are children of the root). The program is then killed: only the way to the window counts. */
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
#include <xcb/xcb.h>

static double Now(void) {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

int main(int argc, char** argv) {
    if (argc < 2) {
        fprintf(stderr, "usage: map_time PROGRAM [ARGS...]\n");
        return 2;
    }
    xcb_connection_t* x = xcb_connect(NULL, NULL);
    if (xcb_connection_has_error(x)) {
        fprintf(stderr, "map_time: no display\n");
        return 2;
    }
    xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(x)).data->root;
    const uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
    xcb_change_window_attributes(x, root, XCB_CW_EVENT_MASK, &mask);
    /* A round trip: the server has the mask before the program starts. */
    free(xcb_get_input_focus_reply(x, xcb_get_input_focus(x), NULL));

    const double start = Now();
    const pid_t child = fork();
    if (child == 0) {
        execvp(argv[1], argv + 1);
        _exit(127);
    }
    double mapped = -1;
    xcb_generic_event_t* event;
    while (mapped < 0 && (event = xcb_wait_for_event(x)) != NULL) {
        if ((event->response_type & 0x7f) == XCB_MAP_NOTIFY) {
            const xcb_map_notify_event_t* map = (const xcb_map_notify_event_t*)event;
            /* Popups and tooltips pass by the window manager; a program's window does not. */
            if (!map->override_redirect)
                mapped = Now() - start;
        }
        free(event);
    }
    kill(child, SIGKILL);
    waitpid(child, NULL, 0);
    xcb_disconnect(x);
    if (mapped < 0)
        return 1;
    printf("%.1f\n", mapped);
    return 0;
}
