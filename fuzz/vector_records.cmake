qv_fuzz(vector_records DEPS imaging_vector)
