// The state of the measurement's guard against a miscounted window: the
// line of the latest blocks, and what the running window has shown. Owned
// by the capture handler (F2_messung_reg); declared here for the tests that
// set it up as a running counter has it.
#pragma once
#include <stdint.h>

enum verdacht : uint8_t { KEINER = 0, ABSEITS_EINMAL = 1, VERSCHOBEN = 2 };
struct waechter {
    double anker_x[3];
    double anker_y[3];
    uint64_t block_sx0;     // the regression's sums where the running block began
    uint64_t block_sy0;
    uint32_t block_ticks;       // a block's length in ticks (64 us or more)
    uint32_t block_start_zeit;  // extended tick count where the running block began
    uint32_t block_n0;
    uint32_t block_dauer0;      // the window's milliseconds where it began
    float anker_n[3];
    float streuung;  // one point's scatter about the line, periods squared (a running mean)
    float kippung;   // the window's jumps of k periods after its fraction p: sum of k p (1 - p)
    uint8_t anker_anzahl;        // how many anchors there are (3: the line is known)
    uint8_t linie_bestaetigt;    // a block has fitted the line since it was learnt
    uint8_t verdacht;            // the latest block's verdict, for the next one
    uint8_t streuung_anzahl;     // blocks in the scatter's mean, up to 64
    uint8_t spruenge;            // the window's jumps by whole periods
    uint8_t fenster_fehler;      // a block of the running window left the line: no result
    uint8_t fenster_ungeprueft;  // the line was learnt in this window and no block has tested it yet
    volatile uint8_t neu_lernen; // set by a restart (the main loop): the input may be another one
};

extern waechter F2_waechter;
