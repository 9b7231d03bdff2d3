/* Curve code of the attack/release envelope.
 *
 * Fixture fault (with ar_envelope.c): env_advance was changed to return the
 * new level, but ar_envelope.h still declares it void, so every call from the
 * module leaves the returned value on the x87 register stack. After a few
 * samples the stack is full and the host's own floating-point code gets NaN.
 */
typedef struct EnvState {
    float level;
    float attackStep;
    float releaseStep;
    int gate;
} EnvState;

float env_advance(EnvState* s)
{
    if (s->gate) {
        s->level += s->attackStep * (1.0f - s->level);
        if (s->level > 0.999f)
            s->level = 1.0f;
    } else {
        s->level -= s->releaseStep * s->level;
        if (s->level < 1e-5f)
            s->level = 0.0f;
    }
    return s->level;
}
