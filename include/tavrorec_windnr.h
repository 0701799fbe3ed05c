/* Wind noise reduction: a two-microphone wind detector and a frequency-domain
 * suppressor with smooth transitions between dry and processed signal.
 *
 * The object Velmira_WindNR takes interleaved stereo 16-bit pairs (left,
 * right) and returns pairs of the same shape. It is reached through the
 * abstract interface Velmira_WindNR_Interface, through the factory
 * Velmira_WindNR_Factory, or through three C entry points that hide it behind
 * an opaque handle. The object allocates nothing after construction and all
 * its buffers are members.
 *
 * Sizes: N is the transform length (128, 256 or 512, chosen by the sampling
 * rate), H = N / 2 is the hop, a pair is one left and one right sample.
 * Gains are Q11 (2048 = 1.0), ratios Q15 (32768 = 1.0). */
#ifndef TAVROREC_WINDNR_H
#define TAVROREC_WINDNR_H

#include <stdint.h>

#include "tavrorec_export.h"

/* The enumerations are int-sized in C and C++; in C++ any int value may be
 * held (a buffer flag other than 1 selects frame mode). */
#ifdef __cplusplus
#define TAVROREC_WINDNR_ENUM_BASE : int
#else
#define TAVROREC_WINDNR_ENUM_BASE
#endif

/* A complex value of two signed 32-bit integers, real part then imaginary. */
typedef struct ComplexInt {
    int32_t re;
    int32_t im;
} ComplexInt;

/* Result of wind detection: the balance result (0 balanced, 1 right
 * microphone weak, 2 left microphone weak), plus 3 when no wind is seen. */
typedef enum WindPresent_T TAVROREC_WINDNR_ENUM_BASE {
    WIND_BALANCED = 0,
    WIND_RIGHT_WEAK = 1,
    WIND_LEFT_WEAK = 2,
    NO_WIND_BALANCED = 3,
    NO_WIND_RIGHT_WEAK = 4,
    NO_WIND_LEFT_WEAK = 5
} WindPresent_T;

/* Mode of Velmira_WindNR::Init: 1 selects buffered mode (any call length,
 * latency N pairs); every other value selects frame mode (call lengths are
 * multiples of H, latency H pairs). */
typedef enum Velmira_WindNR_Buf_Flag_T TAVROREC_WINDNR_ENUM_BASE {
    VELMIRA_WINDNR_FRAME = 0,
    VELMIRA_WINDNR_BUFFERED = 1
} Velmira_WindNR_Buf_Flag_T;

#ifdef __cplusplus

/* Abstract interface of the wind noise reduction object. */
class TAVROREC_EXPORT Velmira_WindNR_Interface {
public:
    virtual void Init(int samplingRate, Velmira_WindNR_Buf_Flag_T bufFlag) = 0;
    virtual void Exe(short (*out)[2], short (*in)[2], int numSamples) = 0;
    virtual const char* Get_Version() = 0;
    virtual ~Velmira_WindNR_Interface();
};

/* The wind noise reduction object. Its data members are listed in their
 * fixed order; they are public so that a host or a test can observe the
 * detection, transition and suppression state. */
class TAVROREC_EXPORT Velmira_WindNR : public Velmira_WindNR_Interface {
public:
    /* Channel index of the paired arrays (band levels, ratios, spectra,
     * powers): kLeft and kRight. Positions in fftRole: the current and the
     * other buffer of each channel. Positions in the balance test's paired
     * members: ratio, counter and flag A look at left/right, B at
     * right/left; retentions come as (rise, fall), hold lengths as (set,
     * clear). */
    enum : int {
        kLeft = 0, kRight = 1,
        kCurLeft = 0, kOthLeft = 1, kCurRight = 2, kOthRight = 3,
        kRatioA = 0, kRatioB = 1,
        kRise = 0, kFall = 1,
        kHoldSet = 0, kHoldClear = 1
    };

    /* Pointers to the smoothed powers and the cross spectrum. */
    struct SpectraRefs {
        int32_t* powerLeft;
        int32_t* powerRight;
        ComplexInt* cross;
    };
    /* One scratch area used twice per hop: per-bin gains (Q11) during
     * spectral suppression, then the processed block as pairs. */
    union SharedScratch {
        int32_t gains[512];
        short pairs[512][2];
    };

    /* Constructs and sets up for 48 kHz buffered operation. */
    Velmira_WindNR();
    ~Velmira_WindNR() override;

    /* ---- object, set-up and block buffering ---- */
    void Init(int samplingRate, Velmira_WindNR_Buf_Flag_T bufFlag) override;
    void Exe(short (*out)[2], short (*in)[2], int numSamples) override;
    const char* Get_Version() override;
    void Init_Frame(int samplingRate);
    void Init_Buffered();
    void Exe_Frame(short (*out)[2], short (*in)[2], int numSamples);
    void Exe_Buffered(short (*out)[2], short (*in)[2], int numSamples);
    int PUSHbuf(short (*ring)[2], short (*in)[2], int numSamples);
    void POPbuf(short (*out)[2], short (*ring)[2], int numSamples);

    /* ---- wind detection ---- */
    void WindDetection_Init(int rateIndex);
    WindPresent_T WindDetection_Exe(short (*in)[2], int numSamples);
    void MB_Init(int rateIndex);
    int MB_Exe(short (*in)[2], int numSamples);
    void WD_Init();
    int WD_Exe(short (*in)[2], int numSamples);

    /* ---- smooth transition ---- */
    void SmoothTransition_Init();
    void SmoothTransition_Exe(short (*out)[2], short (*in)[2], int numSamples,
                              WindPresent_T windPresent);
    void SmoothTransition_SetPar(WindPresent_T windPresent);
    void SmoothTransition_Level_Control(int numSamples);
    void SmoothTransition_SetPar_Apply(WindPresent_T v);
    void SmoothTransition_SwitchState(int numSamples);
    void SmoothTransition_CrossFade(short (*dst)[2], short (*a)[2], short (*b)[2],
                                    int numSamples, int ramp);

    /* ---- spectral analysis and synthesis ---- */
    void Convert2Spectrum_Exe(short (*out)[2], short (*in)[2]);

    /* ---- spectral suppression ---- */
    void SpectralProcessing_Init();
    void Internal_SetPar(int index);
    void SpectralProcessing_stereo(ComplexInt* left, ComplexInt* right);
    void SpectralProcessing_LowBinCut(ComplexInt* spectrum, int index);
    void SpectralProcessing_Suppression(int32_t* gains, int32_t* power, ComplexInt* cross,
                                        int32_t P, int count);
    void SpectralProcessing_GainCurve(int32_t* out, int32_t* in, int32_t strength,
                                      int count);

    /* ---- data members, in their fixed order ---- */
    /*  1 */ int32_t bufFlag{};              /* Velmira_WindNR_Buf_Flag_T of the last Init */
    /*  2 */ short ring[512][2]{};           /* buffered mode: ring of 2H pairs */
    /*  3 */ int32_t ringReadIdx{};          /* next pair to hand back, 0..2H-1 */
    /*  4 */ int32_t ringWriteIdx{};         /* next pair to fill, 0..2H-1 */
    /*  5 */ int32_t ringFillCount{};        /* pairs since the last completed hop */
    /*  6 */ int32_t hopLength{};            /* H */
    /*  7 */ int32_t ringLength{};           /* 2H */
    /*  8 */ int32_t fftLength{};            /* N = 2^fftOrder */
    /*  9 */ int32_t rateIndex{};            /* 0..8, row of the set-up table */
    /* 10 */ int32_t samplingRateHz{};       /* rate given to Init (48000 for <= 0) */
    /* 11 */ int32_t wdLevel{};              /* sign test: smoothed hop magnitude */
    /* 12 */ int32_t wdStatistic{};          /* sign test: smoothed chi-square, Q16 */
    /* 13 */ uint8_t wdState{};              /* sign test: hysteresis state, 1 = wind */
    /* 14 */ uint8_t wdHangoverFlag{};       /* sign test: output, 1 = wind */
    /* 15 */ int16_t wdHangoverCounter{};    /* sign test: onset / hangover hops */
    /* 16 */ const int16_t* mbCoef{};        /* band filter: 3 x (b0, b1, b2, a1', a2'), Q14 */
    /* 17 */ int32_t mbState[12]{};          /* per section: left w1, w2, right w1, w2 */
    /* 18 */ int32_t mbScratch[256][2]{};    /* one hop after sections 1 and 2 */
    /* 19 */ int32_t mbBandLevel[2]{};       /* smoothed band magnitudes, left, right */
    /* 20 */ int32_t mbRatio[2]{};           /* A = left/right, B = right/left, Q15 */
    /* 21 */ int32_t mbCounter[2]{};         /* hold countdowns of A and B, hops */
    /* 22 */ uint8_t mbFlag[2]{};            /* 1 = balanced as seen from A / B */
    /* 23 */ int32_t mbRetention[2]{};       /* ratio rise, fall retention, Q15 */
    /* 24 */ int32_t mbHoldLength[2]{};      /* hops to set, to clear a flag */
    /* 25 */ int32_t mbStartupCount{};       /* hops until the slow settings */
    /* 26 */ int32_t fftBuf[4][512]{};       /* analysis / synthesis buffers A, B, C, D */
    /* 27 */ int32_t* fftRole[4]{};          /* current left, other left, current right, other right */
    /* 28 */ ComplexInt spectrum[2][257]{};  /* left, right spectrum, bins 0..N/2 */
    /* 29 */ int16_t window[256]{};          /* Q15 rising half window, N/2 entries used */
    /* 30 */ int32_t fftOrder{};             /* 7, 8 or 9 */
    /* 31 */ int32_t lowBinCount{};          /* bins of the phase-spread measurement */
    /* 32 */ int32_t phaseSpread{};          /* smoothed, Q13 */
    /* 33 */ int32_t power[2][257]{};        /* smoothed per-bin powers, left, right */
    /* 34 */ ComplexInt cross[257]{};        /* smoothed cross spectrum */
    /* 35 */ SpectraRefs spectraRefs{};      /* to power[0], power[1], cross */
    /* 36 */ int32_t prevPhase[256]{};       /* last cross-spectrum phase per low bin, Q13 rad */
    /* 37 */ int32_t stState{};              /* transition state 0..5 */
    /* 38 */ int32_t stCounter{};            /* pairs left in a timed state; fade ramp, Q11 */
    /* 39 */ short (*stProcessed)[2]{};      /* processed block: scratch.pairs */
    /* 40 */ short stDryDelay[256][2]{};     /* previous hop's unprocessed input */
    /* 41 */ uint8_t stActive{};             /* 1 while processing is switched on */
    /* 42 */ SharedScratch scratch{};        /* per-bin gains, then the processed block */
    /* 43 */ int32_t stLevel{};              /* 0..24000 pairs */
    /* 44 */ int32_t stLevelTarget{};        /* 24000 or 0 pairs */
    /* 45 */ int32_t strengthIndex{};        /* suppression strength 0..10 */
};

/* Creates and destroys wind noise reduction objects. */
class TAVROREC_EXPORT Velmira_WindNR_Factory {
public:
    /* A new object set up for 48 kHz buffered operation, or null when memory
     * is exhausted. */
    static Velmira_WindNR_Interface* Create();
    /* Deletes p; a null p is ignored. */
    static void Destroy(Velmira_WindNR_Interface* p);
};

extern "C" {
#endif /* __cplusplus */

/* Creates an object set up for the sampling rate (Hz; 0 or below counts as
 * 48000, a rate outside the set-up table runs with the 48 kHz settings) and
 * the mode (1 buffered, otherwise frame). Returns an opaque handle, or null
 * when memory is exhausted. The handle is the address of a cell that holds
 * the object's Velmira_WindNR_Interface pointer. */
TAVROREC_EXPORT void* Velmira_WindNR_Init(int samplingRate, int bufFlag);
/* Processes numSamples pairs from in into out (out may equal in). A null
 * handle does nothing. */
TAVROREC_EXPORT void Velmira_WindNR_Exe(void* handle, short (*out)[2], short (*in)[2],
                                        int numSamples);
/* Ends the instance and releases the handle; returns 0. A null handle does
 * nothing. */
TAVROREC_EXPORT int Velmira_WindNR_Reset(void* handle);

#ifdef __cplusplus
}
#endif

#endif
