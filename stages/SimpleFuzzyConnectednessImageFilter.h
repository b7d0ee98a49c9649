#ifndef VOXELMERE_SIMPLEFUZZYCONNECTEDNESSIMAGEFILTER_H
#define VOXELMERE_SIMPLEFUZZYCONNECTEDNESSIMAGEFILTER_H

#include "itkImage.h"
#include "itkImageToImageFilter.h"

// Single-feature fuzzy connectedness (Udupa and Samarasekera) grown from one seed.
//
// The affinity of two face-adjacent voxels with values f1 and f2 is
//   65535 * exp(-0.5 * ((f1 + f2) / 2 - mean)^2 / variance),
// truncated to a whole number. The fuzzy scene holds 65535 at the seed and, at every
// other voxel, the strength of its strongest path from the seed, a path being as strong
// as its weakest affinity. The output is the inside value (the largest output pixel
// value) where the scene is above 65535 * threshold, and 0 elsewhere.
//
// The scene is computed in strongest-path order, from a bucket of tentative voxels per
// strength that one cursor drains from 65535 down, so every voxel settles once at constant
// cost. The output and the scene carry the input's region, spacing, origin and direction.
template <typename TInputImage, typename TOutputImage>
class SimpleFuzzyConnectednessImageFilter : public itk::ImageToImageFilter<TInputImage, TOutputImage>
{
public:
  ITK_DISALLOW_COPY_AND_ASSIGN(SimpleFuzzyConnectednessImageFilter);

  using Self = SimpleFuzzyConnectednessImageFilter;
  using Superclass = itk::ImageToImageFilter<TInputImage, TOutputImage>;
  using Pointer = itk::SmartPointer<Self>;
  using ConstPointer = itk::SmartPointer<const Self>;

  itkNewMacro(Self);
  itkTypeMacro(SimpleFuzzyConnectednessImageFilter, ImageToImageFilter);

  static constexpr unsigned int ImageDimension = TInputImage::ImageDimension;

  using InputImageType = TInputImage;
  using OutputImageType = TOutputImage;
  using IndexType = typename TInputImage::IndexType;
  using RegionType = typename TInputImage::RegionType;
  using InputPixelType = typename TInputImage::PixelType;
  using OutputPixelType = typename TOutputImage::PixelType;
  using FuzzySceneType = itk::Image<unsigned short, ImageDimension>;

  // The strength of the seed, and the largest affinity.
  static constexpr unsigned short MaximumStrength = 65535;

  itkSetMacro(ObjectSeed, IndexType);
  itkGetConstReferenceMacro(ObjectSeed, IndexType);
  itkSetMacro(Mean, double);
  itkGetConstMacro(Mean, double);
  itkSetMacro(Variance, double);
  itkGetConstMacro(Variance, double);
  itkSetMacro(Threshold, double);
  itkGetConstMacro(Threshold, double);

  // The fuzzy scene of the last update.
  const FuzzySceneType * GetFuzzyScene() const { return m_FuzzyScene.GetPointer(); }

  // The affinity of two adjacent voxel values, as a whole number from 0 to 65535.
  static unsigned short Affinity(double f1, double f2, double mean, double variance);

protected:
  SimpleFuzzyConnectednessImageFilter();
  ~SimpleFuzzyConnectednessImageFilter() override = default;

  void GenerateInputRequestedRegion() override;
  void EnlargeOutputRequestedRegion(itk::DataObject * output) override;
  void GenerateData() override;
  void PrintSelf(std::ostream & os, itk::Indent indent) const override;

private:
  // Asks the system to back a buffer not yet touched with large pages where it can: a
  // fault per small page can cost more than this filter's own work.
  static void AdviseLargePages(void * buffer, std::size_t bytes);
  void ComputeFuzzyScene(const InputImageType * input);
  // Settles every voxel's strength in the scene, which starts at 0, in strongest-first
  // order; affinity(a, b) is the affinity of the voxels at buffer offsets a and b, computed
  // from the data of each voxel (fetched ahead).
  template <typename TData, typename TAffinity>
  void Grow(const RegionType & region, const TData * data, unsigned short * scene, TAffinity affinity);
  // Grow with the affinities of a table indexed by the sum of two levels, a level being a
  // whole-number value less the lowest.
  template <typename TLevel>
  void GrowByLevels(const RegionType & region, const InputPixelType * values, unsigned short * scene, double lowest,
                    const unsigned short * table);

  IndexType m_ObjectSeed;
  double m_Mean = 0.0;
  double m_Variance = 1.0;
  double m_Threshold = 0.5;
  typename FuzzySceneType::Pointer m_FuzzyScene;
};

#include "stages/SimpleFuzzyConnectednessImageFilter.hxx"

#endif
