/* ******************************************************************
 * decode_thread.h — a second thread for the payload reader.
 *
 * The little the reader (stream.h) needs from the platform to decode ahead
 * while its caller writes what was decoded before: one thread, one lock,
 * and one signal shared by both threads. Where no thread can be had
 * (decode_thread_none.cpp), the reader decodes on demand (stream.cpp).
 ****************************************************************** */
#ifndef TOLBEK_PAYLOAD_DECODE_THREAD_H
#define TOLBEK_PAYLOAD_DECODE_THREAD_H

/* Runs `body` on a new thread; false when there is none. At most one
 * thread at a time. */
bool decode_thread_start(void (*body)(void));

/* Waits for the thread to end and releases it. */
void decode_thread_join(void);

void decode_lock(void);
void decode_unlock(void);

/* With the lock held: releases it, waits for decode_signal() (or for no
 * reason at all: callers test their condition in a loop), takes it again. */
void decode_wait(void);

/* Wakes every thread in decode_wait(). */
void decode_signal(void);

#endif
