/*
 * The steps of a renewal, in order, each recorded in the journal.
 */
#ifndef ZELRENEW_STEPS_H
#define ZELRENEW_STEPS_H

/*
 * The renewal, once checkEverything() passed and the lock is held: the
 * journal, the check login, the rehearsal on copies, the real change of
 * the token and the store, each step recorded, and the load. A failure
 * is fail(), which puts back what changed.
 */
void renew();

#endif
