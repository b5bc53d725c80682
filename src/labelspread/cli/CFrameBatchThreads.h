#ifndef LABELSPREAD_CFRAMEBATCHTHREADS_H
#define LABELSPREAD_CFRAMEBATCHTHREADS_H

// Shared by the batch's plan and its run: whether OMP_NUM_THREADS is set
// (the frames' threads are then the user's, not the cores shared out).
bool threadsSetByUser();

#endif
