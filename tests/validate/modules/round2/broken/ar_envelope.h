/* Attack/release envelope: shared between the module and its curve code. */
#ifndef AR_ENVELOPE_H
#define AR_ENVELOPE_H

typedef struct EnvState {
    float level;
    float attackStep;
    float releaseStep;
    int gate;
} EnvState;

/* Advances the envelope by one sample. */
void env_advance(EnvState* s);

#endif
